#!/usr/bin/env python3
"""Writes ToolBarProperties.xml and Profiles/Default/UserProfile.xml from the tables below.
Run from this folder after changing a table; both outputs are committed. With --check it writes
nothing and fails when a committed output differs from what the tables give."""
import os
import sys
from xml.sax.saxutils import escape

DT = "urn:korvia:datatypes"
CODES = "BI CD CR CT DD DG DR DX ES GM HC IO LS MA MG MR MS NM OT PT PX RF RG RT SC SM ST TG US XA XC".split()

# command: (name, menu path, type, accel key, accel flags, sub-items)
L, M, R, T, C, E = 1, 2, 4, 8, 256, 264
ITEMS = [
 (6301, "Study Manager", "&File\\Study Manager", T, "'M'", 1, []),
 (6337, "Close Window", "&File\\Close Window", C, "", 0, []),
 (6458, "Log In as Another User", "&File\\Log In as Another User", C, "", 0, []),
 (6338, "Network Queue", "&Tools\\Network Queue", T, "", 0, []),
 (57601, "Open Files", "&File\\Open...", C, "'O'", 1, []),
 (6372, "Scrapbook", "&Tools\\Scrapbook", C, "", 0, []),
 (6329, "Stack", "&Tools\\Stack", L, "", 0, [(8116, "Series Display Normal", E), (8117, "Series Display 3", E), (8118, "Series Display 4", E), (8119, "Series Display 2", E), (8120, "Series Display 1", E), (6123, "Go to Image...", C)]),
 (6309, "Window/Level", "&Tools\\Window/Level", R, "", 0, [(8100, "Window Function Normal", E), (8101, "Window Function Alternate", E), (8121, "Grayscale Curves...", C), (6122, "Custom Window/Level...", C), (6124, "Mouse Sensitivity...", C)]),
 (6440, "Display Mode", "&View\\Display Mode", T, "", 0, []),
 (6303, "Magnifier", "&Tools\\Magnifier", L, "", 0, [(8400, "Magnify x2", E), (8401, "Magnify x4", E), (8402, "Magnify x6", E), (8403, "Magnify x8", E)]),
 (6304, "Pan", "&Tools\\Pan", M, "'P'", 0, []),
 (6311, "Zoom", "&Tools\\Zoom", L, "'Z'", 0, [(6127, "Zoom 1:1", E), (6128, "Zoom 2:1", E), (6129, "Zoom 4:1", E), (6130, "Custom Zoom...", E), (6131, "Pixel for Pixel", E)]),
 (6330, "Reset", "&View\\Reset", C, "'R'", 0, []),
 (6331, "Render Mode", "&View\\Render Mode", C, "", 0, [(8500, "Render Mode 0", E), (8501, "Render Mode 1", E), (8502, "Render Mode 2", E)]),
 (6380, "Text Annotation", "&Tools\\Annotations\\Text", L, "", 0, []),
 (6300, "Cine Bar", "&View\\Cine Bar", T, "", 0, []),
 (6310, "Screen Layout", "&View\\Screen Layout...", C, "", 0, []),
 (6132, "Explode Series", "&View\\Explode Series", C, "", 0, []),
 (6323, "Select All Views", "&Edit\\Select All Views", C, "'A'", 1, []),
 (6322, "Select All Images", "&Edit\\Select All Images", C, "", 0, []),
 (6336, "Study Information", "&View\\Study Information...", C, "'I'", 1, []),
 (6409, "Show Report", "&Tools\\Report\\Show Report", C, "", 0, []),
 (6408, "Create Report", "&Tools\\Report\\Create Report", C, "", 0, []),
 (6307, "Probe", "&Tools\\Measure\\Probe", L, "", 0, []),
 (6413, "Arrow", "&Tools\\Annotations\\Arrow", L, "", 0, []),
 (6327, "Distance", "&Tools\\Measure\\Distance", L, "'D'", 0, []),
 (6333, "Ellipse", "&Tools\\Measure\\Ellipse", L, "'E'", 0, []),
 (6419, "Crossing Angles", "&Tools\\Measure\\Crossing Angles", T, "", 0, []),
 (6334, "Delete Graphics", "&Edit\\Delete Graphics", C, "", 0, []),
 (6365, "Calibrate", "&Tools\\Measure\\Calibrate", C, "", 0, []),
 (6335, "Reference Lines", "&View\\Reference Lines\\All", T, "", 0, []),
 (6324, "First and Last Reference Lines", "&View\\Reference Lines\\First and Last", T, "", 0, []),
 (6326, "Current Reference Line", "&View\\Reference Lines\\Current", T, "", 0, []),
 (6312, "Link Views", "&View\\Link Views", T, "", 0, []),
 (6308, "Synchronise Position", "&View\\Synchronise Position", T, "", 0, []),
 (6383, "3-D Cursor", "&Tools\\3-D Cursor", L, "", 0, []),
 (6444, "MPR Line", "&Tools\\MPR Line", L, "", 0, []),
 (6445, "MPR Tool", "&Tools\\MPR Tool", C, "", 0, []),
 (6306, "Flip Horizontal", "&View\\Flip Horizontal", C, "'H'", 0, []),
 (6305, "Flip Vertical", "&View\\Flip Vertical", C, "'V'", 0, []),
 (6313, "Rotate Right", "&View\\Rotate Right", C, "", 0, []),
 (6316, "Rotate Left", "&View\\Rotate Left", C, "", 0, []),
 (6332, "Invert", "&View\\Invert", T, "'N'", 0, []),
 (6371, "Subtraction", "&Tools\\Subtraction...", C, "", 0, []),
 (6381, "Display Flag", "&View\\Display Flag", T, "", 0, []),
 (6384, "Match Field of View", "&View\\Match Field of View", C, "", 0, []),
 (6320, "Previous Study", "&File\\Previous Study", C, "", 0, []),
 (6321, "Next Study", "&File\\Next Study", C, "", 0, []),
 (6314, "Previous Series", "&View\\Previous Series", C, "", 0, []),
 (6317, "Next Series", "&View\\Next Series", C, "", 0, []),
 (6319, "Previous Page", "&View\\Previous Page", C, "'PgUp'", 0, []),
 (6318, "Next Page", "&View\\Next Page", C, "'PgDn'", 0, []),
 (6400, "Measurement Templates", "&Tools\\Templates\\Measurement Templates", C, "", 0, []),
 (6406, "Template Tool", "&Tools\\Templates\\Template Tool", L, "", 0, []),
 (6407, "Template Labels", "&Tools\\Templates\\Template Labels", T, "", 0, []),
 (6442, "Show Templates", "&Tools\\Templates\\Show Templates", C, "", 0, []),
 (6443, "Hide Templates", "&Tools\\Templates\\Hide Templates", C, "", 0, []),
 (6500, "3-D Renderer", "&Volume\\3-D Renderer", C, "", 0, [(7001, "Renderer Preset", E)]),
 (6424, "Volume", "&Volume\\Volume", C, "", 0, [(6431, "Projection Mode 1", E), (6430, "Projection Mode 2", E), (6449, "Projection Mode 3", E), (6432, "Volume Option", T), (6422, "Hologram Preview", C)]),
 (6426, "Volume Select", "&Volume\\Volume Select", L, "", 0, [(6415, "Orientation 1", E), (6416, "Orientation 2", E), (6417, "Orientation 3", E), (6418, "Orientation 4", E), (6420, "Orientation 5", E), (6421, "Orientation 6", E)]),
 (6427, "Re-render", "&Volume\\Re-render", T, "", 0, [(6510, "Reset Volume", C)]),
 (6429, "Stereo Viewing", "&Volume\\Stereo Viewing", T, "", 0, []),
 (6436, "MPR", "&Volume\\MPR", C, "", 0, []),
 (6395, "Image Filters", "&Tools\\Image Filters", C, "", 0, [(8139, "Filter Whole Series", T)]),
 (6397, "Reload Image", "&View\\Reload Image", C, "", 0, []),
 (6396, "Filter Settings", "&Tools\\Filter Settings...", C, "", 0, []),
 (6394, "Register Filter", "&Tools\\Register Filter...", C, "", 0, []),
 (6450, "Thumbnail Panel", "&View\\Thumbnail Panel", T, "", 0, [(6462, "No Thumbnails", E), (6459, "Small Thumbnails", E), (6460, "Medium Thumbnails", E), (6461, "Large Thumbnails", E), (8503, "Dock Thumbnails", T)]),
 (6451, "Key Image", "&Tools\\Key Images\\Toggle Key Image", C, "'K'", 0, []),
 (6452, "Show Key Images", "&Tools\\Key Images\\Show Key Images", C, "", 0, []),
 (6471, "Key Image Options", "&Tools\\Key Images\\Options", C, "", 0, [(6472, "Save Key Images Now", C), (6473, "Delete Key Images", T)]),
 (6453, "Key Images in Layout", "&Tools\\Key Images\\Key Images in Layout", C, "", 0, []),
 (6454, "Previous Layout", "&Protocols\\Previous Layout", C, "", 0, []),
 (6455, "Next Layout", "&Protocols\\Next Layout", C, "", 0, []),
 (6456, "Protocol Builder", "&Protocols\\Protocol Builder", C, "", 0, [(6463, "Protocol Manager", T), (65000, "Apply Protocol", C), (225, "Reset Layout", C)]),
 (6457, "Fusion", "&Volume\\Fusion", T, "", 0, [(8790, "Fusion Blending...", C), (8791, "Fusion Method...", C)]),
 (6464, "Analysis", "&Tools\\Analysis", C, "", 0, [(227, "Analysis Program", C)]),
 (6465, "Split Multi-Series", "&View\\Split Multi-Series", C, "", 0, []),
 (6466, "Cardiothoracic Ratio", "&Tools\\Measure\\Cardiothoracic Ratio", L, "", 0, []),
 (6467, "Presentation Groups", "&View\\Presentation Groups", T, "", 0, []),
 (6468, "Spine Labelling", "&Tools\\Spine Labelling", L, "", 0, []),
 (6550, "Mark as Read", "&File\\Mark as Read", C, "", 0, []),
]
NOT_RELATED = {6301, 6337, 6458, 6338, 57601, 6372, 6320, 6321, 6394, 6396, 6550, 6456, 6454, 6455}
VOLUME = {6424, 6426, 6427, 6429, 6436, 6500, 6445, 6457}
MOVE_TOOLS = {6329: ("UP", "DOWN"), 6309: ("UP", "DOWN", "LEFT", "RIGHT"), 6304: ("UP", "DOWN", "LEFT", "RIGHT"), 6311: ("UP", "DOWN")}
# The arrow keys step the stack; keypad plus and minus zoom.
MOVE_KEYS = {6329: {"UP": 0x26, "DOWN": 0x28}, 6311: {"UP": 0x6B, "DOWN": 0x6D}}
LOCKS = {6309, 6329}
# The automatic tool choice per modality.
# One tool a button: the left scrolls stacks (zooms projection images), the right changes
# window/level, the middle pans.
AUTO = {6329: {"CT", "MR", "PT", "NM", "US", "XA", "RF"}, 6311: {"CR", "DX", "MG"},
        6309: set(CODES), 6304: set(CODES)}
SUB_AUTO = {8116: {"CT", "MR"}}
MARKED = {6460}
VETERINARY = {6400, 6406, 6407, 6442, 6443}
# Window/level presets on the function keys (F2 is the image's own window): (modality, key, width, level, name).
PRESETS = [
 ("CT", 3, 1500, -600, "Lung"), ("CT", 4, 2000, 500, "Bone"), ("CT", 5, 80, 40, "Brain"),
 ("CT", 6, 400, 40, "Abdomen"), ("CT", 7, 350, 50, "Mediastinum"), ("CT", 8, 150, 30, "Liver"),
 ("CT", 9, 200, 75, "Subdural"), ("CT", 10, 40, 40, "Stroke"),
]

def modalities(cmd):
    if cmd in VOLUME: return {"CT", "MR", "PT"}
    if cmd == 6466: return {"CR", "DX"}
    if cmd == 6395: return set(CODES) - {"MG"}
    return set(CODES)

def typed(tag, t, v, ind):
    return f'{ind}<{tag} dt:dt="{t}">{escape(str(v))}</{tag}>\n'

def flags(tag, on, ind):
    s = f"{ind}<{tag}>\n"
    for c in CODES: s += typed(c, "boolean", 1 if c in on else 0, ind + "  ")
    return s + f"{ind}</{tag}>\n"

def properties():
    s = '<?xml version="1.0" encoding="UTF-8"?>\n<TOOLBARPROPERTIES Version="3.1.0">\n'
    for cmd, name, menu, typ, key, fl, subs in ITEMS:
        s += f'  <TOOLBARITEM>\n    <ID>{cmd}</ID>\n    <NAME>{escape(name)}</NAME>\n    <MENUSTRING>{escape(menu)}</MENUSTRING>\n'
        s += f'    <TOOLTIPSTRING>{escape(name)}</TOOLTIPSTRING>\n    <STATUSSTRING>{escape(name)}</STATUSSTRING>\n'
        dirs = MOVE_TOOLS.get(cmd, ())
        s += "    <ENABLEMOUSEMOVEMAP>" + "".join(f"<{d}>{'ENABLE' if d in dirs else 'DISABLE'}</{d}>" for d in ("UP", "DOWN", "LEFT", "RIGHT")) + "</ENABLEMOUSEMOVEMAP>\n"
        s += f"    <MODALITYRELATE>{'FALSE' if cmd in NOT_RELATED else 'TRUE'}</MODALITYRELATE>\n"
        s += f"    <CANLOCKMOUSEMOVE>{'TRUE' if cmd in LOCKS else 'FALSE'}</CANLOCKMOUSEMOVE>\n"
        for sid, sname, _ in subs:
            s += f"    <SUBITEM><ID>{sid}</ID><NAME>{escape(sname)}</NAME><MENUSTRING>{escape(menu + chr(92) + sname)}</MENUSTRING><TOOLTIPSTRING>{escape(sname)}</TOOLTIPSTRING><STATUSSTRING>{escape(sname)}</STATUSSTRING></SUBITEM>\n"
        s += "  </TOOLBARITEM>\n"
    return s + "</TOOLBARPROPERTIES>\n"

def own_auto(cmd, parent, typ):
    if cmd in (6331, 6332): return True
    if parent in (6329, 6311): return cmd != 6123
    return parent == -1 and typ != C

def profile():
    s = f'<?xml version="1.0" encoding="UTF-8"?>\n<PREFERENCES xmlns:dt="{DT}" Version="3.1.0">\n'
    s += "  <TOOLBARSETTINGS>\n" + typed("AUTOHIDE", "boolean", 0, "    ") + typed("DEFAULTDOCKID", "int", 1, "    ")
    s += typed("GRAYSCALE", "boolean", 0, "    ") + typed("SIZE", "int", 1, "    ") + "  </TOOLBARSETTINGS>\n"
    s += "  <TOOLBARCONFIGURATION>\n"
    for index, (cmd, name, menu, typ, key, fl, subs) in enumerate(ITEMS):
        s += f'    <ITEM index="{index}" id="{cmd}">\n'
        s += typed("TYPE", "int", typ, "      ") + typed("ACCELKEY", "string", key, "      ") + typed("ACCELFLAG", "int", fl, "      ")
        s += typed("HIDDEN", "boolean", 0, "      ") + typed("MOUSEMOVELOCKENABLED", "boolean", 0, "      ")
        keys = MOVE_KEYS.get(cmd, {})
        s += "      <MOUSEMOVEMAP>\n" + "".join(typed(d, "int", keys.get(d, 0), "        ") for d in ("UP", "DOWN", "LEFT", "RIGHT")) + "      </MOUSEMOVEMAP>\n"
        s += flags("MODALITY", modalities(cmd), "      ") + flags("AUTOSELECT", AUTO.get(cmd, set()), "      ")
        for sid, sname, styp in subs:
            mark = f' Marked="{1 if sid in MARKED else 0}"' if cmd == 6450 else ""
            s += f'      <SUBITEM id="{sid}"{mark}>\n' + typed("TYPE", "int", styp, "        ") + typed("ACCELKEY", "string", "", "        ")
            s += typed("ACCELFLAG", "int", 0, "        ") + typed("HIDDEN", "boolean", 0, "        ")
            if cmd != 6450 and own_auto(sid, cmd, styp): s += flags("AUTOSELECT", SUB_AUTO.get(sid, set()), "        ")
            s += "      </SUBITEM>\n"
        s += "    </ITEM>\n"
    s += "  </TOOLBARCONFIGURATION>\n"
    s += "  <WINDOWLEVELPRESET>\n"
    for modality, key, width, level, name in PRESETS:
        s += f'    <WLPRESETITEM FnKey="{key}" Window="{width}" Level="{level}" Preset="{escape(name)}" Modality="{modality}"/>\n'
    s += "  </WINDOWLEVELPRESET>\n"
    # the text overlay of the mammograms, then the profile-wide settings
    s += """  <KORVIAOVERLAY name="Korvia" description="Default text overlay" version="1.0">
    <DISPLAYITEMDEFINITION>
      <MANDATORYITEMS>
        <DISPLAYITEM item="M_CompressionInfo"/>
        <DISPLAYITEM item="M_MammoLossyWarning"/>
        <DISPLAYITEM item="M_NonPrimaryStudy"/>
        <DISPLAYITEM item="M_NotToScale"/>
        <DISPLAYITEM item="M_SizesAreApproximate"/>
      </MANDATORYITEMS>
      <KORVIADEFINEDITEMS>
        <DISPLAYITEM item="E_ImageIndex"/>
        <DISPLAYITEM item="E_ImageNumberInfo"/>
        <DISPLAYITEM item="E_SeriesNumberInfo"/>
        <DISPLAYITEM item="E_WindowLevel"/>
        <DISPLAYITEM item="E_LUTWindowLevel"/>
        <DISPLAYITEM item="E_ImageSize"/>
        <DISPLAYITEM item="E_PatientAge"/>
        <DISPLAYITEM item="E_Date"/>
        <DISPLAYITEM item="E_Time"/>
        <DISPLAYITEM item="E_DFOV"/>
        <DISPLAYITEM item="E_ThicknessAndPitch"/>
        <DISPLAYITEM item="E_SpacingMinusThickness"/>
        <DISPLAYITEM item="E_Helical"/>
        <DISPLAYITEM item="E_LateralityInfo"/>
        <DISPLAYITEM item="E_MagnificationInfo"/>
        <DISPLAYITEM item="E_PatientLocationInfo"/>
      </KORVIADEFINEDITEMS>
      <USERDEFINEDITEMS>
        <DISPLAYITEM item="PatientName" tag="0x00100010" vr="PN"/>
        <DISPLAYITEM item="PatientID" tag="0x00100020" vr="LO"/>
        <DISPLAYITEM item="PatientSex" tag="0x00100040" vr="CS"/>
        <DISPLAYITEM item="StudyDate" tag="0x00080020" vr="DA"/>
        <DISPLAYITEM item="StudyDescription" tag="0x00081030" vr="LO"/>
        <DISPLAYITEM item="SeriesDescription" tag="0x0008103E" vr="LO"/>
        <DISPLAYITEM item="InstitutionName" tag="0x00080080" vr="LO"/>
        <DISPLAYITEM item="AccessionNumber" tag="0x00080050" vr="SH"/>
        <DISPLAYITEM item="KVP" tag="0x00180060" vr="DS"/>
        <DISPLAYITEM item="ExposureInmAs" tag="0x00181152" vr="IS"/>
        <DISPLAYITEM item="SliceThickness" tag="0x00180050" vr="DS"/>
        <DISPLAYITEM item="ViewPosition" tag="0x00185101" vr="CS"/>
        <DISPLAYITEM item="Magnification" tag="0x00181114" vr="DS"/>
        <DISPLAYITEM item="CalibrationType" tag="0x00280A02" vr="CS"/>
      </USERDEFINEDITEMS>
      <CONDITIONALMANDATORYITEMS>
        <DISPLAYITEM item="CM_ShowMammoMarker"/>
      </CONDITIONALMANDATORYITEMS>
    </DISPLAYITEMDEFINITION>
    <LAYOUTDEFINITION>
      <MODALITYOVERLAY modality="MG">
        <QUADRANT location="TL">
          <ROW crop=""><OVERLAYITEM item="PatientName"/></ROW>
          <ROW><OVERLAYITEM item="PatientID" prefix="ID: "/></ROW>
          <ROW><OVERLAYITEM item="E_PatientAge"/></ROW>
        </QUADRANT>
        <QUADRANT location="TR">
          <ROW crop=""><OVERLAYITEM item="InstitutionName"/></ROW>
          <ROW><OVERLAYITEM item="StudyDate"/></ROW>
          <ROW><OVERLAYITEM item="ViewPosition"/></ROW>
        </QUADRANT>
        <QUADRANT location="BL">
          <ROW><OVERLAYITEM item="E_ImageNumberInfo"/></ROW>
          <ROW level="ALWAYS" crop=""><OVERLAYITEM item="E_WindowLevel"/></ROW>
        </QUADRANT>
        <QUADRANT location="BR">
          <ROW><OVERLAYITEM item="CM_ShowMammoMarker"/></ROW>
        </QUADRANT>
      </MODALITYOVERLAY>
    </LAYOUTDEFINITION>
  </KORVIAOVERLAY>
  <PROFILESETTING>
    <HIDE_STATUS_BAR dt:dt="boolean">0</HIDE_STATUS_BAR>
    <SEARCHLIST_POS dt:dt="string"></SEARCHLIST_POS>
    <STUDYINFO_POS dt:dt="string"></STUDYINFO_POS>
    <SCREENLAYOUT_POS dt:dt="string"></SCREENLAYOUT_POS>
    <CINEBAR_POS dt:dt="string"></CINEBAR_POS>
    <PROPERTIES_POS dt:dt="string"></PROPERTIES_POS>
    <DISPLAY_STRING_FOR_NON_PRIMARY_STUDY dt:dt="string">Non-Primary Study</DISPLAY_STRING_FOR_NON_PRIMARY_STUDY>
    <LAST_USED_DEDIZIDED_PLUGIN dt:dt="string"></LAST_USED_DEDIZIDED_PLUGIN>
    <WLSENSITIVITY dt:dt="int">20</WLSENSITIVITY>
    <HIDE_BOX dt:dt="boolean">0</HIDE_BOX>
    <STEREOANGLE dt:dt="float">3.178</STEREOANGLE>
    <STEREOOFFSET dt:dt="float">0.000</STEREOOFFSET>
    <MPRSLICESEPARATION dt:dt="float">3.000</MPRSLICESEPARATION>
    <MPRRANGELIMITFROM dt:dt="int">20</MPRRANGELIMITFROM>
    <MPRRANGELIMITTO dt:dt="int">80</MPRRANGELIMITTO>
    <SUPPRESS_OBLIQUEVIEW dt:dt="boolean">1</SUPPRESS_OBLIQUEVIEW>
    <FUSIONMETHOD dt:dt="int">2</FUSIONMETHOD>
    <FUSIONALPHABLEND dt:dt="float">0.500</FUSIONALPHABLEND>
    <FUSIONMAPPINGINDEX dt:dt="int">0</FUSIONMAPPINGINDEX>
    <FUSIONCOLORHUE dt:dt="float">5.000</FUSIONCOLORHUE>
    <FUSIONCOLORSATURATION dt:dt="float">207.000</FUSIONCOLORSATURATION>
    <FUSIONCOLORVAULE dt:dt="float">128.000</FUSIONCOLORVAULE>
    <FUSIONLOWSOV dt:dt="float">0.000</FUSIONLOWSOV>
    <FUSIONHIGHSOV dt:dt="float">0.000</FUSIONHIGHSOV>
    <WARN_IF_PG_NOT_VIEWED dt:dt="boolean">0</WARN_IF_PG_NOT_VIEWED>
    <SKIP_EMPTY_LAYOUTS dt:dt="boolean">1</SKIP_EMPTY_LAYOUTS>
    <SHOW_PATIENT_AGE_ON_OVERLAY dt:dt="boolean">0</SHOW_PATIENT_AGE_ON_OVERLAY>
    <ZOOMLASTCUSTOM dt:dt="float">1.000000</ZOOMLASTCUSTOM>
    <LAST_UPDATED_TIME dt:dt="string"></LAST_UPDATED_TIME>
    <ACCEPT_SITE_UPDATES dt:dt="boolean">0</ACCEPT_SITE_UPDATES>
    <ACCEPT_SITE_UPDATES_OVERLAY dt:dt="boolean">0</ACCEPT_SITE_UPDATES_OVERLAY>
    <ACCEPT_SITE_UPDATES_OTHERSETTINGS dt:dt="boolean">0</ACCEPT_SITE_UPDATES_OTHERSETTINGS>
    <ALLOW_USER_EDITS_OVERLAY dt:dt="boolean">1</ALLOW_USER_EDITS_OVERLAY>
    <ALLOW_USER_EDITS_OTHERSETTINGS dt:dt="boolean">1</ALLOW_USER_EDITS_OTHERSETTINGS>
  </PROFILESETTING>
"""
    return s + "</PREFERENCES>\n"

OUTPUTS = {"ToolBarProperties.xml": properties(), os.path.join("Profiles", "Default", "UserProfile.xml"): profile()}
if "--check" in sys.argv[1:]:
    here = os.path.dirname(os.path.abspath(__file__))
    stale = [name for name, text in OUTPUTS.items() if open(os.path.join(here, name), newline="").read() != text]
    for name in stale:
        print(f"{name} is not what make_defaults.py gives: run it, or bring its tables up to date", file=sys.stderr)
    sys.exit(1 if stale else 0)
for name, text in OUTPUTS.items():
    open(name, "w").write(text)
