/// <reference types="vitest/config" />
import { defineConfig } from 'vite';
import { svelte } from '@sveltejs/vite-plugin-svelte';
import { svelteTesting } from '@testing-library/svelte/vite';
import type { Plugin } from 'vite';

// Same-origin assets need no CORS mode; the custom scheme may not have a
// usable origin for it.
const noCrossorigin = (): Plugin => ({
  name: 'velmora-no-crossorigin',
  enforce: 'post',
  transformIndexHtml: (html) => html.replace(/ crossorigin/g, ''),
});

// The shell embeds dist/ and serves it from its own scheme under a strict
// content security policy: one script, one style sheet, relative paths,
// nothing inlined and nothing loaded lazily.
export default defineConfig({
  base: './',
  plugins: [svelte(), svelteTesting(), noCrossorigin()],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2020',
    cssCodeSplit: false,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    rollupOptions: {
      output: {
        inlineDynamicImports: true,
        entryFileNames: 'assets/index.js',
        assetFileNames: (a) => (a.names?.[0]?.endsWith('.css') ? 'assets/index.css' : 'assets/[name][extname]'),
      },
    },
  },
  test: {
    environment: 'jsdom',
    include: ['tests/**/*.test.ts'],
    globals: true,
    setupFiles: ['tests/setup.ts'],
  },
});
