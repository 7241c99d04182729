import { StrictMode, useEffect, useState } from "react";
import { createRoot } from "react-dom/client";
import { invoke, isNativeHost } from "./platform/bridge";

// Start page: proves the bridge to the native host until the interface proper lands.
function App() {
  const [caps, setCaps] = useState<string>("…");
  useEffect(() => {
    if (!isNativeHost()) {
      setCaps("no native host");
      return;
    }
    invoke("platform_capabilities")
      .then((c) => setCaps(JSON.stringify(c)))
      .catch((e) => setCaps(`error: ${String(e)}`));
  }, []);
  return (
    <main>
      <h1>Vek Agent</h1>
      <p id="capabilities">{caps}</p>
    </main>
  );
}

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
(window as unknown as { __VEK_AGENT_BOOTED__: boolean }).__VEK_AGENT_BOOTED__ = true;
