// The sidebar's filter and order buttons, the chips of the filters that are
// on, and the filter and order popovers, over the catalogue preferences.
import { X } from "lucide-preact";
import { useState } from "preact/hooks";
import type { CatalogPreferences } from "../storage/catalog";
import { Popover } from "../ui/Popover";
import { activeFilterCount, clearFilters, filterChips, isTitleSort } from "./model";
import * as T from "./texts";

function Select<K extends string>(props: {
  label: string;
  value: K;
  options: [K, string][];
  onChange: (v: K) => void;
  disabled?: boolean;
}) {
  return (
    <label class="popover__field">
      {props.label}
      <select
        value={props.value}
        disabled={props.disabled}
        onChange={(e) => props.onChange((e.currentTarget as HTMLSelectElement).value as K)}
      >
        {props.options.map(([k, l]) => (
          <option value={k}>{l}</option>
        ))}
      </select>
    </label>
  );
}

export interface PrefsPopoverProps {
  prefs: CatalogPreferences;
  setPrefs: (patch: Partial<CatalogPreferences>) => void;
  onClose: () => void;
}

/** Scope, origin, period and archived, with the count of filters on for "Limpar filtros". */
export function FilterPopover({
  prefs,
  setPrefs,
  onClose,
  active,
}: PrefsPopoverProps & { active: number }) {
  return (
    <Popover label={T.FILTERS_TITLE} onClose={onClose}>
      <h3>{T.FILTERS_TITLE}</h3>
      <p>{T.FILTERS_DESCRIPTION}</p>
      <Select
        label={T.FILTER_SCOPE}
        value={prefs.scope}
        options={T.SCOPE_LABELS}
        onChange={(scope) => setPrefs({ scope })}
      />
      <Select
        label={T.FILTER_ORIGIN}
        value={prefs.originFilter}
        options={T.ORIGIN_FILTER_LABELS}
        onChange={(originFilter) => setPrefs({ originFilter })}
      />
      <Select
        label={T.FILTER_PERIOD}
        value={prefs.dateRange}
        options={T.DATE_RANGE_LABELS}
        onChange={(dateRange) => setPrefs({ dateRange })}
      />
      {prefs.dateRange !== "all" && (
        <Select
          label={T.FILTER_DATE_FIELD}
          value={prefs.dateField}
          options={T.DATE_FIELD_LABELS}
          onChange={(dateField) => setPrefs({ dateField })}
        />
      )}
      <label class="popover__check">
        <input
          type="checkbox"
          checked={prefs.includeArchived}
          onChange={(e) =>
            setPrefs({ includeArchived: (e.currentTarget as HTMLInputElement).checked })
          }
        />
        {T.FILTER_ARCHIVED}
      </label>
      <div class="popover__actions">
        <button type="button" disabled={active === 0} onClick={() => setPrefs(clearFilters(prefs))}>
          {T.CLEAR_FILTERS}
        </button>
        <button type="button" onClick={onClose}>
          {T.DONE}
        </button>
      </div>
    </Popover>
  );
}

/** The projects' fixed order, the sessions' sort, the view and the grouping of recents. */
export function OrderPopover({ prefs, setPrefs, onClose }: PrefsPopoverProps) {
  return (
    <Popover label={T.ORDER_TITLE} onClose={onClose}>
      <h3>{T.ORDER_TITLE}</h3>
      <p class="popover__fixed">
        <strong>{T.ORDER_PROJECTS}</strong> · {T.ORDER_PROJECTS_NEWEST}
        <span class="popover__note">{T.ORDER_PROJECTS_NOTE}</span>
      </p>
      <Select
        label={T.ORDER_SESSIONS_BY}
        value={prefs.sessionSort}
        options={T.SESSION_SORT_LABELS}
        onChange={(sessionSort) => setPrefs({ sessionSort })}
      />
      <Select
        label={T.ORDER_VIEW}
        value={prefs.view}
        options={T.VIEW_LABELS}
        onChange={(view) => setPrefs({ view })}
      />
      <label class="popover__check">
        <input
          type="checkbox"
          checked={prefs.groupRecents}
          disabled={isTitleSort(prefs.sessionSort)}
          onChange={(e) =>
            setPrefs({ groupRecents: (e.currentTarget as HTMLInputElement).checked })
          }
        />
        {T.ORDER_GROUP}
      </label>
      <p>{isTitleSort(prefs.sessionSort) ? T.ORDER_TITLE_NOTE : T.ORDER_NOTE}</p>
      <div class="popover__actions">
        <button type="button" onClick={onClose}>
          {T.DONE}
        </button>
      </div>
    </Popover>
  );
}

/** The filter and order buttons, the chips and the popover they open. */
export function SidebarTools({
  prefs,
  setPrefs,
}: {
  prefs: CatalogPreferences;
  setPrefs: (patch: Partial<CatalogPreferences>) => void;
}) {
  const [popover, setPopover] = useState<"filters" | "order" | null>(null);
  const filters = activeFilterCount(prefs);
  const chips = filterChips(prefs);
  const close = () => setPopover(null);
  return (
    <>
      <div class="sidebar__tools">
        <button
          type="button"
          class="sidebar__filters"
          aria-expanded={popover === "filters"}
          onClick={() => setPopover(popover === "filters" ? null : "filters")}
        >
          {filters > 0 ? T.FILTERS_ACTIVE(filters) : T.FILTERS_BUTTON}
        </button>
        <button
          type="button"
          class="sidebar__order"
          aria-expanded={popover === "order"}
          onClick={() => setPopover(popover === "order" ? null : "order")}
        >
          {T.ORDER_TITLE}
        </button>
      </div>
      {chips.length > 0 && (
        <div class="sidebar__chips">
          {chips.map(([text, patch]) => (
            <button type="button" class="chip" onClick={() => setPrefs(patch)}>
              {text}
              <X size="1em" aria-hidden="true" />
            </button>
          ))}
          <button type="button" class="chip" onClick={() => setPrefs(clearFilters(prefs))}>
            {T.CHIP_CLEAR}
          </button>
        </div>
      )}
      {popover === "filters" && (
        <FilterPopover prefs={prefs} setPrefs={setPrefs} active={filters} onClose={close} />
      )}
      {popover === "order" && <OrderPopover prefs={prefs} setPrefs={setPrefs} onClose={close} />}
    </>
  );
}
