interface ParsedVersion {
  numbers: [number, number, number];
  preRelease: string;
}

function parseVersion(text: string): ParsedVersion {
  const bare = text.startsWith("v") ? text.slice(1) : text;
  // Only the text between the first and a second "-" is the pre-release.
  const [base, preRelease = ""] = bare.split("-");
  const pieces = base.split(".");
  const number = (index: number) => {
    const piece = pieces[index] ?? "";
    return /^[0-9]+$/.test(piece) ? Number(piece) : 0;
  };
  return { numbers: [number(0), number(1), number(2)], preRelease };
}

/**
 * Natural order: runs of digits compare by value (rc10 after rc9), other runs by code unit.
 * Written by hand so that the answer never depends on the user's locale.
 */
export function compareNatural(a: string, b: string): number {
  const runs = (text: string) => text.match(/[0-9]+|[^0-9]+/g) ?? [];
  const left = runs(a);
  const right = runs(b);
  for (let i = 0; i < Math.min(left.length, right.length); i++) {
    const x = left[i];
    const y = right[i];
    const digits = /^[0-9]/.test(x) && /^[0-9]/.test(y);
    const order = digits ? compareDigitRuns(x, y) : x < y ? -1 : x > y ? 1 : 0;
    if (order !== 0) return order;
  }
  return Math.sign(left.length - right.length);
}

/** By value without converting, so runs longer than a double's precision still compare right. */
function compareDigitRuns(x: string, y: string): number {
  const a = x.replace(/^0+(?=.)/, "");
  const b = y.replace(/^0+(?=.)/, "");
  if (a.length !== b.length) return Math.sign(a.length - b.length);
  return a < b ? -1 : a > b ? 1 : 0;
}

/** Whether the candidate version is newer than the current one; a fourth number and more are ignored. */
export function isNewerVersion(candidate: string, current: string): boolean {
  const next = parseVersion(candidate);
  const now = parseVersion(current);
  for (let i = 0; i < 3; i++) {
    if (next.numbers[i] !== now.numbers[i]) return next.numbers[i] > now.numbers[i];
  }
  if (!next.preRelease) return now.preRelease !== "";
  if (!now.preRelease) return false;
  return compareNatural(next.preRelease, now.preRelease) > 0;
}
