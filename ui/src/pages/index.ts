// The main window's pages, in navigation order. An entry without a page (one
// not built yet) shows its title and says the feature is not available here;
// adding its page is all it takes to replace that.
import type { Component } from 'svelte';
import type { PageId } from '../lib/types';
import Overview from './overview/Overview.svelte';
import Processes from './processes/Processes.svelte';
import Alerts from './alerts/Alerts.svelte';
import SettingsPage from './settings/Settings.svelte';
import Replay from './replay/Replay.svelte';
import Report from './report/Report.svelte';
import Power from './power/Power.svelte';
import Junk from './junk/Junk.svelte';
import Startup from './startup/Startup.svelte';
import Disk from './disk/Disk.svelte';
import Network from './network/Network.svelte';
import Ports from './ports/Ports.svelte';

export interface NavEntry {
  id: PageId;
  label: string;
  heading?: string;
  /** Key chosen together with the shortcut modifier, shown in the tooltip. */
  key?: string;
  page?: Component;
}

export const NAV: NavEntry[] = [
  { id: 'overview', label: '概览', key: '1', page: Overview },
  { id: 'procs', label: '进程', heading: '监控', key: '2', page: Processes },
  { id: 'ports', label: '端口', key: '3', page: Ports },
  { id: 'network', label: '网络', key: '4', page: Network },
  { id: 'disk', label: '磁盘', key: '5', page: Disk },
  { id: 'power', label: '电池与温度', key: '6', page: Power },
  { id: 'junk', label: '空间清理', heading: '优化', key: '7', page: Junk },
  { id: 'startup', label: '开机自启', key: '8', page: Startup },
  { id: 'alerts', label: '预警', heading: '记录', key: '9', page: Alerts },
  { id: 'replay', label: '卡顿回放', page: Replay },
  { id: 'report', label: '每周报告', page: Report },
  { id: 'settings', label: '设置', key: ',', page: SettingsPage },
];

export const navEntry = (id: string): NavEntry => NAV.find((n) => n.id === id) ?? NAV[NAV.length - 1];
