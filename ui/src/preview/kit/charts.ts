// The charts bundle of the preview kit: recharts, importable by islands as "recharts". It
// renders with core's React and refuses to load before core.js.
import * as charts from "recharts";
import { registerBundle } from "./registry";

registerBundle("charts", { recharts: charts });
