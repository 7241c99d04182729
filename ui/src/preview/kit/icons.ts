// The icons bundle of the preview kit: the lucide icon set as React components, importable by
// islands as "lucide-react". It draws with core's React, so it loads after core.js.
import * as icons from "lucide-react";
import { registerBundle } from "./registry";

registerBundle("icons", { "lucide-react": icons });
