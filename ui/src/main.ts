import './styles/app.css';
import { boot } from './boot';
import App from './roots/App.svelte';

boot(document.getElementById('app')!, App);
