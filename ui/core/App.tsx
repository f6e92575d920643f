import { useState } from "react";
import { invokeCommand } from "./host";

export function App() {
  const [port, setPort] = useState<string>("");
  return (
    <div className="tg-boot">
      <button
        id="probe"
        onClick={() =>
          invokeCommand<number>("get_media_proxy_port").then(
            (p) => setPort(String(p)),
            (e) => setPort(String(e)),
          )
        }
      >
        KIVO Messenger
      </button>
      <output id="probe-result">{port}</output>
    </div>
  );
}
