// A project's or a session's menu, opened under its row's "⋯" button.
import { Popover } from "../ui/Popover";
import type { MenuAction, MenuItem, MenuTarget } from "./model";
import * as T from "./texts";

export type MenuAt = MenuTarget & { x: number; y: number };

export interface SessionMenuProps {
  menu: MenuAt;
  items: readonly MenuItem[];
  /** Runs a chosen item; the menu has closed by then. */
  run: (action: MenuAction, target: MenuTarget) => void;
  onClose: () => void;
}

export function SessionMenu({ menu, items, run, onClose }: SessionMenuProps) {
  return (
    <Popover
      label={
        menu.kind === "project"
          ? T.PROJECT_MENU(menu.project.name)
          : T.SESSION_MENU(menu.session.title)
      }
      class="menu"
      onClose={onClose}
      style={{ position: "fixed", left: `${menu.x}px`, top: `${menu.y}px` }}
    >
      <div role="menu">
        {items.map((item) => (
          <button
            type="button"
            role="menuitem"
            disabled={item.disabled}
            title={item.hint}
            onClick={() => {
              onClose();
              run(item.action, menu);
            }}
          >
            {item.label}
          </button>
        ))}
      </div>
    </Popover>
  );
}
