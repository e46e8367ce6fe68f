// The frameless window's title bar: the drag handle and the three window
// buttons. The close button only hides the window: the application lives
// on in the tray. Outside the shell the buttons do nothing.
import { DRAG_REGION_ATTRIBUTE, hideWindow, minimizeWindow, startDragging, toggleMaximizeWindow } from '../../shell-api';
import { isShellRuntime } from '../bridge/settingsApi';
import { Icon } from '../design/components';
import { t } from '../i18n';

function windowAction(action: () => Promise<void>): () => void {
  return () => {
    if (isShellRuntime) action().catch(() => {});
  };
}

export function TitleBar() {
  const drag = { [DRAG_REGION_ATTRIBUTE]: '' };
  const onPointerDown = (e: PointerEvent) => {
    if (!isShellRuntime || e.button !== 0) return;
    if (!(e.target instanceof Element) || !e.target.hasAttribute(DRAG_REGION_ATTRIBUTE)) return;
    startDragging().catch(() => {});
  };
  const buttons = [
    { cls: 'minimize', icon: 'remove', key: 'titlebar.minimize', run: windowAction(minimizeWindow) },
    { cls: 'maximize', icon: 'crop_square', key: 'titlebar.maximize', run: windowAction(toggleMaximizeWindow) },
    { cls: 'close', icon: 'close', key: 'titlebar.hide', run: windowAction(hideWindow) },
  ];
  return (
    <header class="titlebar" {...drag} onPointerDown={onPointerDown}>
      <span class="titlebar-title" {...drag}>
        Calyvane
      </span>
      <div class="titlebar-buttons">
        {buttons.map((b) => (
          <button type="button" class={`titlebar-btn ${b.cls}`} title={t(b.key)} aria-label={t(b.key)} onClick={b.run}>
            <Icon name={b.icon} />
          </button>
        ))}
      </div>
    </header>
  );
}
