import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { Root } from "./App/Root";

const element = document.getElementById("root");
if (element) createRoot(element).render(<StrictMode><Root /></StrictMode>);
