import './styles/app.css';
import { boot } from './boot';
import Panel from './roots/Panel.svelte';

boot(document.getElementById('app')!, Panel);
