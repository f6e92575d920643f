import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { MessengerApp } from "./core/MessengerApp";
import "./styles/theme.css";
import "./styles/base.css";
import "./styles/controls.css";
import "./styles/login.css";

const root = document.getElementById("root");
if (root) {
  createRoot(root).render(
    <StrictMode>
      <MessengerApp />
    </StrictMode>,
  );
}
