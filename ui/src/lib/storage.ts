// The page's entries in the web view's local storage. None of these ever throws: storage may be
// missing, full or refused, and the page then simply forgets on reload.

const prefix = "fennow.";

function store(): Storage | null {
  try {
    return window.localStorage ?? null;
  } catch {
    return null;
  }
}

export function readStoredRaw(name: string): string | null {
  try {
    return store()?.getItem(prefix + name) ?? null;
  } catch {
    return null;
  }
}

export function writeStoredRaw(name: string, text: string): void {
  try {
    store()?.setItem(prefix + name, text);
  } catch {
    // ignored: the value lasts only as long as the page
  }
}

/**
 * The defaults overlaid by the stored record's top-level fields. A stored value that is not a
 * JSON object gives the defaults: spreading a string or an array would add keys "0", "1", …
 */
export function readStored<T extends object>(name: string, defaults: T): T {
  const text = readStoredRaw(name);
  if (!text) return { ...defaults };
  try {
    const parsed: unknown = JSON.parse(text);
    if (typeof parsed !== "object" || parsed === null || Array.isArray(parsed)) return { ...defaults };
    return { ...defaults, ...(parsed as Partial<T>) };
  } catch {
    return { ...defaults };
  }
}

export function writeStored(name: string, value: unknown): void {
  let text: string;
  try {
    text = JSON.stringify(value);
  } catch {
    return;
  }
  writeStoredRaw(name, text);
}
