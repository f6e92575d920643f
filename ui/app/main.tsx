// The shared styles come first so that each area's stylesheet, bundled after them, can refine
// the shared classes.
import "../styles/theme.css";
import "../styles/base.css";
import "../styles/controls.css";
import "../styles/login.css";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { MessengerApp } from "./MessengerApp";
import { preloadStoredSession } from "../service/session";

// The first screen depends on whether a session is stored: ask the host before React renders.
preloadStoredSession();

const root = document.getElementById("root");
if (root) {
  createRoot(root).render(
    <StrictMode>
      <MessengerApp />
    </StrictMode>,
  );
}
