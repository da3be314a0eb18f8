import { Globe, LockKeyhole } from "lucide-react";
import { memo } from "react";
import type { Locale, Texts } from "../i18n/texts";

interface TopBarProps {
  t: Texts;
  title: string;
  locale: Locale;
  onLocale(locale: Locale): void;
}

export const TopBar = memo(function TopBar({ t, title, locale, onLocale }: TopBarProps) {
  return (
    <header className="topbar">
      <div className="page-title">
        <strong>{title}</strong>
        <span>
          <LockKeyhole size={13} />
          {t.filesStayLocal}
        </span>
      </div>
      <label className="locale-control">
        <Globe size={14} />
        <select aria-label={t.language} value={locale} onChange={(e) => onLocale(e.target.value as Locale)}>
          <option value="zh-CN">简体中文</option>
          <option value="en">English</option>
        </select>
      </label>
    </header>
  );
});
