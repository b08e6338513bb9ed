import { readdirSync } from 'node:fs';
import { resolve } from 'node:path';
import tailwindcss from '@tailwindcss/vite';
import react from '@vitejs/plugin-react';
import type { Plugin } from 'vite';
import { defineConfig } from 'vitest/config';

const root = import.meta.dirname;

// Every HTML file at the top of ui/ is a page; adding a page means adding its file, nothing here.
const pages = Object.fromEntries(
  readdirSync(root)
    .filter((name) => name.endsWith('.html'))
    .sort()
    .map((name) => [name.slice(0, -'.html'.length), resolve(root, name)]),
);

// The program serves pages under a content security policy whose script-src is 'self' plus the
// hashes of the bundled files, so an inline script would be refused at run time. Fail the build.
function refuseInlineScripts(): Plugin {
  return {
    name: 'refuse-inline-scripts',
    apply: 'build',
    enforce: 'post',
    generateBundle(_options, bundle) {
      for (const file of Object.values(bundle)) {
        if (file.type !== 'asset' || !file.fileName.endsWith('.html')) continue;
        const html = typeof file.source === 'string' ? file.source : new TextDecoder().decode(file.source);
        for (const [, attributes, body] of html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script\s*>/gi)) {
          if (body.trim() !== '' || !/\bsrc\s*=/i.test(attributes)) {
            this.error(`${file.fileName} holds an inline script`);
          }
        }
      }
    },
  };
}

export default defineConfig({
  base: './',
  plugins: [react(), tailwindcss(), refuseInlineScripts()],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    sourcemap: false,
    // The program's content security policy admits scripts by hash of the served files only;
    // the preload polyfill would be an inline script.
    modulePreload: { polyfill: false },
    rollupOptions: { input: pages },
  },
  test: {
    include: ['src/**/*.test.{ts,tsx}'],
    environment: 'node',
  },
});
