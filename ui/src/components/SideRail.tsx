import { ImageDown, Info, ShieldCheck } from "lucide-react";
import { memo, type ReactNode } from "react";
import type { Texts } from "../i18n/texts";

export type View = "process" | "about";

interface SideRailProps {
  t: Texts;
  view: View;
  version: string;
  onNavigate(view: View): void;
}

export const SideRail = memo(function SideRail({ t, view, version, onNavigate }: SideRailProps) {
  return (
    <aside className="side-rail" aria-label={t.tools}>
      <div className="brand">
        <span className="brand-mark">
          <ImageDown size={19} />
        </span>
        <span>{t.appName}</span>
      </div>
      <span className="nav-label">{t.tools}</span>
      <NavEntry active={view === "process"} icon={<ImageDown size={18} />} label={t.navProcess}
        hint={t.navProcessHint} onClick={() => onNavigate("process")} />
      <NavEntry active={view === "about"} icon={<Info size={18} />} label={t.navAbout}
        onClick={() => onNavigate("about")} />
      <div className="rail-spacer" />
      <div className="rail-privacy">
        <ShieldCheck size={18} />
        <span>
          <strong>{t.localProcessing}</strong>
          <small>{t.noUploadsShort}</small>
        </span>
      </div>
      <span className="rail-version">
        {t.version} {version}
      </span>
    </aside>
  );
});

interface NavEntryProps {
  active: boolean;
  icon: ReactNode;
  label: string;
  hint?: string;
  onClick(): void;
}

function NavEntry({ active, icon, label, hint, onClick }: NavEntryProps) {
  return (
    <button type="button" className={active ? "nav-entry active" : "nav-entry"} onClick={onClick}>
      {icon}
      <span>
        <strong>{label}</strong>
        {hint !== undefined && <small>{hint}</small>}
      </span>
    </button>
  );
}
