// Bundles the page into exactly three files: index.html, main.js (one ES module with the core's
// wasm binary inlined) and styles.css.
//   node build.mjs --out <dir> --wasm <path to mirvane_core.wasm> [--minify]
import { copyFile, mkdir, readdir, rm } from 'node:fs/promises';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));

function parseArgs(argv) {
  const args = { minify: false };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    if (a === '--out' || a === '--wasm') args[a.slice(2)] = argv[++i];
    else if (a === '--minify') args.minify = true;
    else throw new Error(`unknown argument ${a}`);
  }
  if (!args.out || !args.wasm) throw new Error('usage: node build.mjs --out <dir> --wasm <file>');
  return args;
}

// The page imports the core's binary by a bare name; it resolves to the file built by the wasm
// target, loaded as bytes. A tree built without that target still gets a page, which says at start
// that its image core is missing.
function coreAlias(wasmPath) {
  return {
    name: 'mirvane-core',
    setup(b) {
      b.onResolve({ filter: /^mirvane-core\.wasm$/ }, () => {
        if (existsSync(wasmPath)) return { path: wasmPath };
        console.warn(`web build: no wasm binary at ${wasmPath}; the page will have no image core`);
        return { path: 'empty', namespace: 'mirvane-missing-wasm' };
      });
      b.onLoad({ filter: /.*/, namespace: 'mirvane-missing-wasm' }, () => ({
        contents: 'export default new Uint8Array(0);',
        loader: 'js',
      }));
    },
  };
}

async function main() {
  const args = parseArgs(process.argv.slice(2));
  let build;
  try {
    ({ build } = await import('esbuild'));
  } catch {
    throw new Error('esbuild is not installed in web/node_modules; run ./scripts/setup.sh');
  }
  const out = path.resolve(args.out);
  const wasm = path.resolve(args.wasm);
  await mkdir(out, { recursive: true });
  // Keep the folder to the three files the host embeds.
  for (const name of await readdir(out)) {
    if (!['index.html', 'main.js', 'styles.css'].includes(name)) {
      await rm(path.join(out, name), { recursive: true, force: true });
    }
  }
  await build({
    entryPoints: [path.join(here, 'js/main.js')],
    outfile: path.join(out, 'main.js'),
    bundle: true,
    format: 'esm',
    target: ['chrome100', 'safari15'],
    loader: { '.wasm': 'binary' },
    plugins: [coreAlias(wasm)],
    minify: args.minify,
    legalComments: 'none',
    logLevel: 'warning',
  });
  await copyFile(path.join(here, 'index.html'), path.join(out, 'index.html'));
  await copyFile(path.join(here, 'styles.css'), path.join(out, 'styles.css'));
}

main().catch((e) => {
  console.error(`web build failed: ${e.message}`);
  process.exit(1);
});
