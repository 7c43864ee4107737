/**
 * The screens' one way of loading stored data: runs `loader` on first use,
 * whenever a change the controller announces touches what the loader reads
 * (`reads`, a list of scope keys; none given: every change), and whenever one
 * of `deps` changes. While a new run is on its way the previous data stays
 * on screen; answers of superseded runs are dropped.
 */
import { useEffect, useRef, useState, type DependencyList } from "react";
import { errorText } from "../errors/errorText";
import { appController } from "../controller/accessor";
import { touches, type ScopeKey } from "../controller/changes";

export interface DataState<T> {
  data: T;
  loading: boolean;
  error: string | null;
}

export function useData<T>(loader: () => Promise<T>, deps: DependencyList, initial: T, reads?: readonly ScopeKey[]): DataState<T> {
  const [state, setState] = useState<DataState<T>>({ data: initial, loading: true, error: null });
  const [generation, setGeneration] = useState(0);
  const latest = useRef(loader);
  latest.current = loader;
  const scope = useRef(reads);
  scope.current = reads;

  useEffect(
    () =>
      appController().subscribe((change) => {
        if (touches(scope.current, change)) setGeneration((n) => n + 1);
      }),
    [],
  );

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
  }, [generation, ...deps]);

  return state;
}
