import { mount } from 'svelte';
import './styles/app.css';
import { windowLabel } from './lib/bridge';
import { startTheme } from './lib/theme.svelte';
import App from './roots/App.svelte';
import Panel from './roots/Panel.svelte';
import Ball from './roots/Ball.svelte';

const label = windowLabel();
if (label === 'panel') document.documentElement.classList.add('is-panel');
if (label === 'ball') document.documentElement.classList.add('is-ball');
document.documentElement.classList.add(navigator.platform.startsWith('Mac') ? 'is-mac' : 'is-linux');

startTheme();

const root = label === 'panel' ? Panel : label === 'ball' ? Ball : App;
mount(root, { target: document.getElementById('app')! });
