// A start-up self-check for the end-to-end suites: when the interface storage holds
// "vek-agent.test.failStart" = "throw", evaluating this module throws, as a broken module
// would, so the start-up watchdog's error page can be exercised in the real application.
import { uiStorage } from "../platform/ui_storage";

export const FAIL_START_KEY = "vek-agent.test.failStart";

if (uiStorage().getItem(FAIL_START_KEY) === "throw") {
  throw new Error(`start-up failure requested by ${FAIL_START_KEY}`);
}
