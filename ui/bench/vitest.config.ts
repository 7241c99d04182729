// Benchmarks of the interface, run on request: `npx vitest run --config bench/vitest.config.ts`.
import { defineConfig } from "vitest/config";

export default defineConfig({
  test: { environment: "node", include: ["bench/**/*.bench.ts"], testTimeout: 900_000, hookTimeout: 120_000 },
});
