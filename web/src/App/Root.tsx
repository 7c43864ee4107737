/** The page root: the safety nets and providers around the start gate. */
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { MemoryRouter } from "react-router";
import { ToastProvider } from "../lib/ui/Toast";
import { ScreenErrorBoundary } from "./ScreenErrorBoundary";
import { StartGate } from "./StartGate";
import { WorkspaceProviders } from "./WorkspaceProviders";

/** The query cache of the workspace screens. */
export function createQueryClient(): QueryClient {
  return new QueryClient({
    defaultOptions: {
      queries: { staleTime: 30_000, refetchOnWindowFocus: false, retry: 1 },
    },
  });
}

export function Root({ queryClient }: { queryClient: QueryClient }) {
  return (
    <ScreenErrorBoundary>
      <QueryClientProvider client={queryClient}>
        <MemoryRouter initialEntries={["/"]}>
          <ToastProvider>
            <WorkspaceProviders>
              <StartGate />
            </WorkspaceProviders>
          </ToastProvider>
        </MemoryRouter>
      </QueryClientProvider>
    </ScreenErrorBoundary>
  );
}
