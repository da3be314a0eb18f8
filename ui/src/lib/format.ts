const units: readonly [string, number, number][] = [
  ["GB", 1073741824, 1],
  ["MB", 1048576, 1],
  ["KB", 1024, 0],
];

/** Byte counts as "1023 B", "2 KB", "1.0 MB": the unit is chosen before rounding, GB is the largest. */
export function formatBytes(bytes: number | null | undefined): string {
  if (!bytes) return "0 B";
  for (const [unit, size, decimals] of units) {
    if (bytes >= size) return `${roundHalfUp(bytes / size, decimals)} ${unit}`;
  }
  return `${roundHalfUp(bytes, 0)} B`;
}

function roundHalfUp(value: number, decimals: number): string {
  const scale = 10 ** decimals;
  return (Math.floor(value * scale + 0.5) / scale).toFixed(decimals);
}

/** The last component of a path; "\" is an ordinary file-name character on this platform. */
export function fileName(path: string): string {
  const slash = path.lastIndexOf("/");
  return slash < 0 ? path : path.slice(slash + 1);
}

/** The share saved, never below 0; 0 when there was nothing before. */
export function percentSaved(before: number | null | undefined, after: number | null | undefined): number {
  if (!before) return 0;
  return Math.max(0, 100 - ((after ?? 0) / before) * 100);
}

/** A percentage as the whole number shown, an exact half rounding up. */
export function wholePercent(value: number): number {
  return Math.floor(value + 0.5);
}
