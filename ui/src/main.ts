import './styles/app.css';
import { boot } from './boot';

boot(document.getElementById('app')!);
