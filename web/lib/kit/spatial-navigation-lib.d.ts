// The page-wide object of the js-spatial-navigation package (it has no types of its own).
export interface SpatialSectionConfig {
  id?: string;
  selector?: string | Element | Element[] | NodeList;
  restrict?: "self-first" | "self-only" | "none";
  enterTo?: "" | "last-focused" | "default-element";
  defaultElement?: string | Element;
  disabled?: boolean;
  straightOnly?: boolean;
  navigableFilter?: ((el: HTMLElement) => boolean) | null;
  tabIndexIgnoreList?: string;
  leaveFor?: Record<string, string> | null;
  rememberSource?: boolean;
}

export interface SpatialNavigationApi {
  init(): void;
  uninit(): void;
  clear(): void;
  add(config: SpatialSectionConfig): string;
  add(id: string, config: SpatialSectionConfig): string;
  remove(id: string): boolean;
  set(config: SpatialSectionConfig): void;
  set(id: string, config: SpatialSectionConfig): void;
  disable(id: string): boolean;
  enable(id: string): boolean;
  pause(): void;
  resume(): void;
  focus(target?: string | Element, silent?: boolean): boolean;
  move(direction: "left" | "right" | "up" | "down", selector?: string): boolean;
  makeFocusable(id?: string): void;
  setDefaultSection(id: string): void;
}

declare global {
  interface Window {
    SpatialNavigation?: SpatialNavigationApi;
  }
}
