// What the stream tells the user outside the chat view: banners for
// messages that arrive through other channels, system alerts, app notices,
// events forwarded to app frames, and share cards imported into apps.

import { showBanner } from './notification.js';
import { handleSystemAlertForStatus } from './status-indicator.js';
import { fetchWithAuth, getApiUrl } from './session.js';

const API_URL = getApiUrl();
const CHANNEL_PREVIEW_CHARS = 60;
const CHANNEL_BANNER_MS = 15_000;
const CHANNEL_ICONS = { email: 'ri-mail-line', wecom: 'ri-wechat-line' };
const PLUGIN_NOTIFY_MS = 5_000;

// Alerts raised and not yet resolved, so that a resolution is announced
// only for an alert the user saw. Forgotten at sign-out.
const activeAlerts = new Map();

export function forgetAlerts() {
  activeAlerts.clear();
}

export function showPluginNotice(inner) {
  showBanner({
    type: inner?.type ?? 'agent',
    title: inner?.title ?? '',
    subtitle: inner?.subtitle,
    description: inner?.description,
    sound: inner?.sound,
    soundTone: inner?.soundTone,
    urgent: inner?.urgent,
    duration: inner?.duration ?? PLUGIN_NOTIFY_MS,
  });
}

export function forwardToFrame(pluginName, type, data) {
  const win = document.getElementById(`win-plugin-${pluginName}`);
  const frame = win?.querySelector('iframe');
  if (!frame?.contentWindow) return;
  const envelope = data?.data !== undefined && data?.data !== null ? data.data : data;
  const { eventType, ...payload } = envelope && typeof envelope === 'object' ? envelope : {};
  // The frame's origin is opaque (a sandbox without same-origin), so "*" is
  // the only target it can receive; it carries nothing but the event itself.
  frame.contentWindow.postMessage({ type: 'uvra-app-event', event: eventType ?? type, payload }, '*');
}

function channelBannerText(message, text) {
  const source = message?.source ?? {};
  const sender = source.displayName || source.externalUserID || 'Unknown';
  const channel = source.channel || 'channel';
  const chars = Array.from(String(text ?? ''));
  const preview = chars.length > CHANNEL_PREVIEW_CHARS ? `${chars.slice(0, CHANNEL_PREVIEW_CHARS).join('')}...` : chars.join('');
  return { sender, channel, preview };
}

export function showChannelBanner(message, text, open) {
  const { sender, channel, preview } = channelBannerText(message, text);
  showBanner({
    type: 'channel',
    title: `${sender} via ${channel}`,
    subtitle: preview,
    icon: CHANNEL_ICONS[channel] ?? 'ri-chat-3-line',
    duration: CHANNEL_BANNER_MS,
    sound: true,
    onClick: open,
  });
}

export function raiseSystemAlert(alert) {
  if (!alert?.id) return;
  if (handleSystemAlertForStatus(alert)) return; // mailbox alerts live in the status panel
  if (alert.resolved) {
    if (!activeAlerts.has(alert.id)) return;
    activeAlerts.delete(alert.id);
    showBanner({
      type: 'system',
      severity: 'resolved',
      title: '问题已恢复',
      description: alert.message || alert.id,
      icon: 'ri-checkbox-circle-line',
      duration: 6_000,
    });
    return;
  }
  const critical = alert.severity === 'critical';
  activeAlerts.set(alert.id, { severity: alert.severity, message: alert.message });
  showBanner({
    type: 'system',
    severity: alert.severity,
    title: critical ? '系统严重告警' : '系统警告',
    description: alert.message,
    icon: critical ? 'ri-error-warning-fill' : 'ri-alert-fill',
    sound: true,
    soundTone: critical ? 'urgent' : 'default',
    duration: 12_000,
  });
}

export async function importShareCard({ cardType, payload, title } = {}) {
  const quoted = `"${title ?? ''}"`;
  let receiver = null;
  try {
    const response = await fetchWithAuth(`${API_URL}/im/share/receivers`);
    const body = await response.json();
    receiver = (Array.isArray(body?.receivers) ? body.receivers : []).find((r) => r?.cardType === cardType) ?? null;
  } catch {
    receiver = null; // an unreachable service offers no receiver
  }
  if (!receiver) {
    showBanner({ title: '无法导入', description: `没有注册处理 "${cardType ?? ''}" 的应用`, duration: 3_000 });
    return;
  }
  try {
    const path = `/plugin/${encodeURIComponent(receiver.pluginName)}/api/${encodeURIComponent(receiver.importRoute)}`;
    const response = await fetchWithAuth(`${API_URL}${path}`, {
      method: 'POST',
      body: JSON.stringify(payload ?? {}),
    });
    const result = await response.json();
    if (result?.imported === true) {
      showBanner({ title: '已导入', description: `${quoted} 已添加到 ${receiver.displayName ?? ''}`, duration: 2_500 });
    } else if (result?.reason === 'duplicate') {
      showBanner({ title: '已存在', description: `${quoted} 已在 ${receiver.displayName ?? ''} 中`, duration: 2_500 });
    } else {
      showBanner({ title: '导入失败', description: result?.error || '未知错误', duration: 3_000 });
    }
  } catch (err) {
    showBanner({ title: '导入失败', description: err?.message || '网络错误', duration: 3_000 });
  }
}
