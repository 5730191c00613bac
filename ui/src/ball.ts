import './styles/app.css';
import { boot } from './boot';
import Ball from './roots/Ball.svelte';

boot(document.getElementById('app')!, Ball);
