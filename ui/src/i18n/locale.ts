import { readStoredRaw, writeStoredRaw } from "../lib/storage";
import type { Locale } from "./texts";

/** The stored choice when it is exactly one of the two locales, else the web view's language. */
export function initialLocale(): Locale {
  const stored = readStoredRaw("locale");
  if (stored === "zh-CN" || stored === "en") return stored;
  let tag: string;
  try {
    tag = navigator.language ?? "";
  } catch {
    tag = "";
  }
  return tag.toLowerCase().startsWith("zh") ? "zh-CN" : "en";
}

export function saveLocale(locale: Locale): void {
  writeStoredRaw("locale", locale);
}
