// The English tables, one per namespace, built into one module as their JSON text.
export default import.meta.glob<string>("./en-US/*.json", { eager: true, query: "?raw", import: "default" });
