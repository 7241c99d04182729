// The Simplified Chinese tables, one per namespace, built into one module.
import { collectTables } from "./tables";

export default collectTables(import.meta.glob("./zh-CN/*.json", { eager: true, import: "default" }));
