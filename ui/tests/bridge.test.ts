import { afterEach, describe, expect, it } from 'vitest';
import { errText, invoke, listen, windowLabel } from '../src/lib/bridge';
import { fail, installFakeBridge, removeFakeBridge } from '../src/testing/fakeBridge';

afterEach(removeFakeBridge);

describe('bridge', () => {
  it('passes command name and args, resolves with the reply', async () => {
    const fb = installFakeBridge({ alive: (a) => a.pids.map(() => true) }, 'panel');
    expect(windowLabel()).toBe('panel');
    await expect(invoke('alive', { pids: [3, 4] })).resolves.toEqual([true, true]);
    expect(fb.calls).toEqual([{ cmd: 'alive', args: { pids: [3, 4] } }]);
  });

  it('rejects with the plain error text', async () => {
    installFakeBridge({ reveal: fail('文件不在了') });
    await expect(invoke('reveal', { path: '/x' })).rejects.toBe('文件不在了');
    await expect(invoke('nope')).rejects.toBe('Command nope not found');
  });

  it('without a shell every call fails and the label is main', async () => {
    removeFakeBridge();
    expect(windowLabel()).toBe('main');
    await expect(invoke('get_state')).rejects.toMatch(/核心/);
  });

  it('listen hands over the payload and unlisten stops delivery', () => {
    const fb = installFakeBridge();
    const got: unknown[] = [];
    const off = listen('minute', (p) => got.push(p));
    fb.fire('minute', { ts: 1 });
    off();
    fb.fire('minute', { ts: 2 });
    expect(got).toEqual([{ ts: 1 }]);
  });

  it.each([
    ['text', 'x', 'x'],
    ['Error', new Error('boom'), 'boom'],
    ['object with message', { message: 'm' }, 'm'],
    ['number', 5, '5'],
  ])('errText of %s', (_n, v, want) => expect(errText(v)).toBe(want));
});
