// Benchmarks of the interface, run on request only: npx vitest run --config bench/vitest.config.ts
import { defineConfig } from "vitest/config";
import "../vite.config.ts";

export default defineConfig({
  test: { environment: "node", include: ["bench/**/*.bench.ts"], testTimeout: 900_000, hookTimeout: 60_000 },
});
