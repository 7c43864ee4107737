/** The page's entry module: the settings gate, the stylesheet, the window-wide listeners and the root. */
import "./lib/workspace/install";
import "./styles/index.css";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { createQueryClient, Root } from "./App/Root";
import { installWindowListeners } from "./App/windowListeners";
import { installNativeFileDrag } from "./lib/bridge/droppedFiles";
import "./lib/controller/install";

const queryClient = createQueryClient();
installWindowListeners();
installNativeFileDrag();

const element = document.getElementById("root");
if (element) {
  createRoot(element).render(
    <StrictMode>
      <Root queryClient={queryClient} />
    </StrictMode>,
  );
}
