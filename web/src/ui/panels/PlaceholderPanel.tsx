// Stands in the panel host for a section whose panel is not built yet.
import { Icon } from '../design/components';
import { t } from '../i18n';

export function PlaceholderPanel(props: { icon: string; label: string }) {
  return (
    <div class="placeholder" data-panel-placeholder="">
      <div>
        <Icon name={props.icon} />
        <h2>{t(props.label)}</h2>
        <p>{t('shell.panel_pending')}</p>
      </div>
    </div>
  );
}
