// One process as the feed delivers it, for the table benches: a quiet
// process of app `app`, with the figures a bench sets over it.
import type { Proc } from '../src/lib/types';

export function fakeProc(pid: number, app: string, over: Partial<Proc> = {}): Proc {
  return {
    pid,
    ppid: pid === 1 ? 0 : 1,
    name: app,
    cpu: 0,
    mem: 0,
    footprint: true,
    gpu: 0,
    diskR: 0,
    diskW: 0,
    uid: pid <= 100 ? 0 : 1000,
    user: pid <= 100 ? 'root' : 'me',
    app,
    exe: `/usr/bin/${app}`,
    start: 1_700_000_000 - pid,
    tags: [],
    power: 0,
    energy: 0,
    paused: false,
    bg: false,
    ...over,
  };
}
