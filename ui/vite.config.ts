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

// Each window loads a page of its own, built on its own (`--mode panel`,
// `--mode ball`; any other mode is the main window's index.html) so a page
// parses and keeps only the code and styles its root uses. The shell embeds
// dist/ and serves it from its own scheme under a strict content security
// policy: one script, one style sheet, relative paths, nothing inlined and
// nothing loaded lazily.
const PAGES = ['panel', 'ball'];

export default defineConfig(({ mode }) => {
  const page = PAGES.includes(mode) ? mode : 'index';
  return {
    base: './',
    plugins: [svelte(), svelteTesting(), noCrossorigin()],
    build: {
      outDir: 'dist',
      emptyOutDir: page === 'index',
      target: 'es2020',
      cssCodeSplit: false,
      assetsInlineLimit: 0,
      modulePreload: { polyfill: false },
      rollupOptions: {
        input: `${page}.html`,
        output: {
          inlineDynamicImports: true,
          entryFileNames: `assets/${page}.js`,
          assetFileNames: (a) => (a.names?.[0]?.endsWith('.css') ? `assets/${page}.css` : 'assets/[name][extname]'),
        },
      },
    },
    test: {
      environment: 'jsdom',
      include: ['tests/**/*.test.ts'],
      globals: true,
      setupFiles: ['tests/setup.ts'],
    },
  };
});
