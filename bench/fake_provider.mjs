// The fake provider at its largest catalogue: time to build each list answer
// (first request) and to serve it again from memory, fetched over loopback.
// Printed, never asserted:   node bench/fake_provider.mjs
import { startProvider } from "../tests/fixtures/provider/index.mjs";

const sizes = { live: 50000, vod: 100000, series: 20000 };
const p = await startProvider({ ports: 1, user: "u", pass: "p", sizes });
const ms = (t0) => (Number(process.hrtime.bigint() - t0) / 1e6).toFixed(0);
try {
  for (const [action, n] of [["get_vod_streams", sizes.vod], ["get_live_streams", sizes.live], ["get_series", sizes.series]]) {
    const url = `${p.urls[0]}/player_api.php?username=u&password=p&action=${action}`;
    const times = [];
    let bytes = 0;
    for (let i = 0; i < 3; i++) {
      const t0 = process.hrtime.bigint();
      const body = await (await fetch(url)).arrayBuffer();
      times.push(ms(t0));
      bytes = body.byteLength;
    }
    console.log(`${action}: ${n} items, ${(bytes / 1048576).toFixed(1)} MiB; first ${times[0]} ms, from memory ${times[1]} ms, ${times[2]} ms`);
  }
  const t0 = process.hrtime.bigint();
  const m3u = await (await fetch(`${p.urls[0]}/get.php?username=u&password=p&type=m3u_plus&kinds=live`)).arrayBuffer();
  console.log(`get.php (50,000 channels): ${(m3u.byteLength / 1048576).toFixed(1)} MiB in ${ms(t0)} ms`);
} finally {
  await p.close();
}
