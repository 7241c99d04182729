// The preview frames' bootstrap script as text: the native core serves these very bytes as
// /__va/boot.js, and a frame rendered without the native core inlines them.
import bootText from "./preview_boot.js?raw";

export const PREVIEW_BOOT_SCRIPT: string = bootText;
