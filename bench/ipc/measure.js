// Page-side measurements shared by the bare WebKitGTK program and the real application: the same
// loops run inside either page, so the ratio compares the hosts and not the harnesses.
// Defines window.__VEK_BENCH__ = { roundTrip(opts), events(opts) }, each answering a promise.
(() => {
  const percentile = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];

  // Sequential fetch POSTs, each timed from the call to the fully read answer; then the native
  // side's timing of the same calls (statsUrl), which has the resolution the page lacks; `raw`
  // keeps those intervals (µs) so runs can be pooled.
  async function roundTrip({ url, body, headers, calls, warmup, statsUrl, raw }) {
    const post = async () => {
      const r = await fetch(url, { method: "POST", body, headers });
      const text = await r.text();
      if (r.status !== 200) throw new Error(`status ${r.status}: ${text}`);
      return r.headers.get("x-vek-answer");
    };
    const stats = async () => (await fetch(statsUrl, { method: "POST", body: "{}", headers })).json();
    const answer = await post();
    for (let i = 0; i < warmup; i++) await post();
    await stats();
    const times = new Float64Array(calls);
    const started = performance.now();
    for (let i = 0; i < calls; i++) {
      const t = performance.now();
      await post();
      times[i] = performance.now() - t;
    }
    const total = performance.now() - started;
    times.sort();
    const measured = await stats();
    const native = Float64Array.from(measured.intervals_us, (us) => us / 1000).sort();
    return {
      calls,
      answer,
      native: {
        samples: native.length,
        p50_ms: percentile(native, 50),
        p99_ms: percentile(native, 99),
        max_ms: native[native.length - 1],
        mean_ms: native.reduce((a, b) => a + b, 0) / native.length,
        intervals_us: raw ? measured.intervals_us : undefined,
        cpu_us_per_call: measured.cpu_us / calls,
        handler_cpu_us_per_call: measured.handler_cpu_us / calls,
      },
      page: {
        resolution_ms: 1,
        p50_ms: percentile(times, 50),
        p99_ms: percentile(times, 99),
        max_ms: times[calls - 1],
        mean_ms: total / calls,
      },
    };
  }

  // Counts events arriving through window.__VEK_EVENTS__ (the page's own handler still runs)
  // from the trigger until the last one; a 1 ms timer measures how long the page stalls meanwhile.
  // The native process's CPU time for the whole delivery comes from statsUrl.
  async function events({ count, trigger, statsUrl, headers }) {
    const stats = async () => (await fetch(statsUrl, { method: "POST", body: "{}", headers })).json();
    await stats();
    const result = await delivery(count, trigger);
    if (!result.error) result.native_cpu_us_per_event = (await stats()).cpu_us / count;
    return result;
  }

  function delivery(count, trigger) {
    return new Promise((resolve, reject) => {
      const original = window.__VEK_EVENTS__;
      let received = 0;
      let batches = 0;
      let malformed = 0;
      let firstAt = 0;
      let maxGap = 0;
      let lastTick = performance.now();
      const ticker = setInterval(() => {
        const now = performance.now();
        maxGap = Math.max(maxGap, now - lastTick);
        lastTick = now;
      }, 1);
      const finish = (result) => {
        clearInterval(ticker);
        clearTimeout(watchdog);
        window.__VEK_EVENTS__ = original;
        resolve(result);
      };
      const watchdog = setTimeout(() => finish({ error: `timed out after ${received} of ${count} events` }), 60000);
      let started = 0;
      window.__VEK_EVENTS__ = (batch) => {
        if (original) original(batch);
        if (!firstAt) firstAt = performance.now();
        const last = batch[batch.length - 1];
        if (last.event !== "bench-event" || typeof last.payload !== "string") malformed += 1;
        received += batch.length;
        batches += 1;
        if (received >= count) {
          const done = performance.now();
          maxGap = Math.max(maxGap, done - lastTick);
          finish({
            events: received,
            batches,
            malformed_batches: malformed,
            total_ms: done - started,
            first_event_ms: firstAt - started,
            events_per_s: (received * 1000) / (done - started),
            max_page_gap_ms: maxGap,
          });
        }
      };
      started = performance.now();
      lastTick = started;
      maxGap = 0;
      Promise.resolve(trigger()).catch((e) => {
        finish({ error: `trigger failed: ${e}` });
        reject(e);
      });
    });
  }

  window.__VEK_BENCH__ = { roundTrip, events };
})();
