/// <reference types="vite/client" />

// The preview kit's manifest, from the kit build (vite.config.ts).
declare module "virtual:va-kit-manifest" {
  const manifest: {
    stamp: string;
    bundles: Array<"core" | "icons" | "charts">;
    modules: Record<string, { bundle: "core" | "icons" | "charts"; exports: string[] }>;
    classes: string[];
  };
  export default manifest;
}
