// Entry module: prepares what everything else stands on, in order: the error handlers, the
// interface storage ("ui.json" on the desktop host), the texts; then loads the main module.
// The database's open and the English texts' code go out first: they load meanwhile.
import "./styles.css";
import { startDatabaseOpen } from "./boot/database";
import { installErrorHandlers } from "./boot/error_ring";
import { initI18n, prefetchDefaultTexts } from "./i18n";
import { prepareUiStorage } from "./platform/ui_storage";
import { startHydration } from "./boot/hydration";

async function start(): Promise<void> {
  installErrorHandlers();
  startDatabaseOpen();
  prefetchDefaultTexts();
  await prepareUiStorage();
  startHydration();
  try {
    await initI18n();
  } catch (err) {
    console.error("[i18n] init failed, falling back to keys", err);
  }
  // A failure here is left unhandled on purpose: the start-up watchdog reports it.
  const main = await import("./app");
  await main.startApp();
}

void start();
