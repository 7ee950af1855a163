// kit/: interface behaviours any screen may use, each (node, options) → handle
// with no page state: toasts, dialogs and their focus sections, focus and
// spatial navigation, action sheets, the image cache, ambient colour, sounds,
// haptics, the programme dialog, small element builders. Imports the layers
// below (platform/, provider/, data/).
export {};
