// Start-up watchdog: marks that the page's first script ran. Kept as a separate file because
// the page's policy allows no inline script.
window.__VEK_AGENT_BOOT_STARTED__ = Date.now();
