import './styles/app.css';
import { bootWhenShown } from './boot';
import App from './roots/App.svelte';

bootWhenShown(document.getElementById('app')!, App);
