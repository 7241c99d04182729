// The Simplified Chinese tables, one per namespace, built into one module as their JSON text.
export default import.meta.glob<string>("./zh-CN/*.json", { eager: true, query: "?raw", import: "default" });
