// The settings popup's entry. The Trusted Types policy must exist before any
// other module touches an HTML sink, so it is the first import.
import '../js/trusted-types';
import './design/fonts.css';
import './design/settings2.css';
import { render } from 'solid-js/web';
import { App } from './app/App';
import { initI18n } from './i18n';
import { initTheme } from './services/theme';
import { mountWhenReady } from './app/startup';

void initTheme();
// The language is applied before the first await inside, so the first paint
// is already translated; the wait only covers the native store's answer, and
// is bounded: a stored language that arrives later switches the texts live.
mountWhenReady(initI18n(), () => {
  const root = document.getElementById('root');
  if (root) render(() => <App />, root);
});
