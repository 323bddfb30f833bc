// The sprite finder on the heavy benchmark sheet in wasm (sprite_find.wasm under node's WASI)
// beside the native build of the same program, each beside the grid's empty-cell scan and trim
// in the same process, one thread each. Not a test: it prints figures (ms, best of the runs).
//
//   node wasm/bench/sprite_find.mjs [build dir] [runs]     (build dir: build/release by default)
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { WASI } from 'node:wasi';

// The wasm side, in a child process so that its output is one JSON line to read back. Node 20
// can crash on its way out after a wasm memory this large has grown, so the line is what counts.
async function runWasm(wasmFile, sheet, runs) {
  const wasi = new WASI({
    version: 'preview1',
    args: ['sprite_find', `/sheets/${path.basename(sheet)}`, runs],
    preopens: { '/sheets': path.dirname(sheet) },
  });
  const module = await WebAssembly.compile(fs.readFileSync(wasmFile));
  wasi.start(await WebAssembly.instantiate(module, wasi.getImportObject()));
}

function compare() {
  const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
  const build = path.resolve(process.argv[2] ?? path.join(repo, 'build/release'));
  const runs = String(Number(process.argv[3] ?? 5));
  const sheet = path.join(build, 'bench-sheets/sheet-heavy-8192.png');
  if (!fs.existsSync(sheet)) {
    execFileSync(path.join(build, 'core/mirvane_make_sheet'), ['heavy', sheet], { stdio: 'inherit' });
  }
  const native = JSON.parse(
    execFileSync(path.join(build, 'wasm/mirvane_sprite_find'), [sheet, runs], { encoding: 'utf8' }),
  );
  const wasmFile = path.join(build, 'wasm/sprite_find.wasm');
  const args = ['--no-warnings', fileURLToPath(import.meta.url), '--wasm', wasmFile, sheet, runs];
  const child = spawnSync(process.execPath, args, { encoding: 'utf8' });
  const line = child.stdout.split('\n').find((l) => l.startsWith('{'));
  if (!line) throw new Error(`the wasm run printed no figures: ${child.stderr}`);
  const wasm = JSON.parse(line);
  console.log(`cores: ${os.cpus().length}; one thread each; ms, best of ${runs}`);
  console.table({ native, wasm });
}

if (process.argv[2] === '--wasm') await runWasm(...process.argv.slice(3));
else compare();
