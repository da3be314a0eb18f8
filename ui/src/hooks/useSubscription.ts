import { useEffect, useRef } from "react";
import type { Unlisten } from "../bridge/shell";

/** Subscribes once; a subscription that resolves after unmounting is ended at once. */
export function useSubscription(subscribe: () => Promise<Unlisten>) {
  const subscribeRef = useRef(subscribe);
  useEffect(() => {
    let disposed = false;
    let stop: Unlisten | null = null;
    subscribeRef.current().then((unlisten) => {
      if (disposed) unlisten();
      else stop = unlisten;
    });
    return () => {
      disposed = true;
      stop?.();
    };
  }, []);
}
