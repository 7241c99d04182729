// The English tables, one per namespace, built into one module.
import { collectTables } from "./tables";

export default collectTables(import.meta.glob("./en-US/*.json", { eager: true, import: "default" }));
