// The manifest of the preview UI kit, made by the kit build: its stamp (the path segment under
// which the native preview scheme serves the bundles), the module specifiers islands may import
// with the bundle and exports of each, and the classes of the kit sheet. A build without the
// kit carries an empty manifest: no stamp, no modules.
import manifest from "virtual:va-kit-manifest";

export type KitBundle = "core" | "icons" | "charts";
export type KitManifest = typeof manifest;

export const KIT_MANIFEST: KitManifest = manifest;

// Where a preview page loads a bundle from, relative to the preview scheme's origin.
export function kitBundlePath(bundle: KitBundle, kit: KitManifest = KIT_MANIFEST): string {
  return `/__va/ui/${kit.stamp}/${bundle}.js`;
}

