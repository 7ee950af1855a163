// node --test reporter: one line per test (suites left out), "pass|fail|skip<TAB>file<TAB>name".
// scripts/test reads it to tell which e2e files failed and to count the run again after a
// failing file has run a second time on its own.
export default async function* testResults(source) {
  for await (const ev of source) {
    if (ev.type !== "test:pass" && ev.type !== "test:fail") continue;
    const d = ev.data;
    if (d.details?.type === "suite") continue;
    const skipped = ev.type === "test:pass" && d.skip !== undefined && d.skip !== false;
    const state = ev.type === "test:fail" ? "fail" : skipped ? "skip" : "pass";
    yield `${state}\t${d.file ?? ""}\t${String(d.name).replace(/[\t\n]/g, " ")}\n`;
  }
}
