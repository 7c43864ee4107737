/**
 * The screens' data loader: runs `loader` on first use, whenever the stored
 * data changes (the controller's version) and whenever one of `deps` changes.
 * While a new run is on its way the previous data stays on screen; answers
 * of superseded runs are dropped.
 */
import { useEffect, useRef, useState, type DependencyList } from "react";
import { errorText } from "../errors/errorText";
import { useVersion } from "./useVersion";

export interface DataState<T> {
  data: T;
  loading: boolean;
  error: string | null;
}

export function useData<T>(loader: () => Promise<T>, deps: DependencyList, initial: T): DataState<T> {
  const version = useVersion();
  const [state, setState] = useState<DataState<T>>({ data: initial, loading: true, error: null });
  const latest = useRef(loader);
  latest.current = loader;

  useEffect(() => {
    let current = true;
    let run: Promise<T>;
    try {
      run = latest.current();
    } catch (e) {
      run = Promise.reject(e);
    }
    run.then(
      (data) => {
        if (current) setState({ data, loading: false, error: null });
      },
      (e: unknown) => {
        if (current) setState((s) => ({ data: s.data, loading: false, error: errorText(e) }));
      },
    );
    return () => {
      current = false;
    };
  }, [version, ...deps]);

  return state;
}
