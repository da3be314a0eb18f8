import { useLayoutEffect, useRef } from "react";

/**
 * The value of the last committed render, for callbacks and listeners that outlive that render.
 * Updated before the browser paints and before any passive effect runs, so what they read is never
 * older than what the screen shows.
 */
export function useLatest<T>(value: T): { readonly current: T } {
  const latest = useRef(value);
  useLayoutEffect(() => {
    latest.current = value;
  });
  return latest;
}
