// Deployment settings of the interface: backend hosts. They match the native build's settings.
export const SITE_HOST = "vekagent.brumsko.com";
export const API_HOST = "api.vekagent.brumsko.com";
export const DEV_LAN_ORIGIN = "http://192.168.10.20:10088";

// A development build (Vite's dev server, or a bundle built with VITE_VEK_DEV_BUILD=1).
export const IS_DEVELOPMENT_BUILD: boolean =
  Boolean(import.meta.env?.DEV) || import.meta.env?.VITE_VEK_DEV_BUILD === "1";
