// The settings popup's entry. The Trusted Types policy must exist before any
// other module touches an HTML sink, so it is the first import.
import '../js/trusted-types';
import './design/fonts.css';
import { initI18n } from './i18n';

void initI18n();
