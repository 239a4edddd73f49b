// The page's stylesheets draw only with the design tokens of src/ui/tokens.css: no colour
// literal and no pixel font size anywhere else, so one file holds the whole palette and scale.
export default {
  rules: {
    "color-no-hex": true,
    "color-named": "never",
    "function-disallowed-list": [
      "rgb",
      "rgba",
      "hsl",
      "hsla",
      "hwb",
      "lab",
      "lch",
      "oklab",
      "oklch",
    ],
    "declaration-property-unit-disallowed-list": { "font-size": ["px"], font: ["px"] },
  },
  overrides: [
    {
      files: ["src/ui/tokens.css"],
      rules: {
        "color-no-hex": null,
        "function-disallowed-list": null,
        "declaration-property-unit-disallowed-list": null,
      },
    },
  ],
};
