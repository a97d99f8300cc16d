#!/usr/bin/env python3
"""Checks of the service attribute sets kept in input/msgsource-services.txt."""

import os
import subprocess
import sys
import tempfile
import unittest

import test_msgdata as base

SERVICES = (
    "BASIC_PRINT_IMAGE_OVERLAY_BOX", "IMAGE_OVERLAY_BOX_RETIRED", "BREAST_IMAGING_RPI_QUERY",
    "CARDIAC_RPI_QUERY", "GENERAL_RPI_QUERY", "DETACHED_INTERP_MANAGEMENT",
    "DETACHED_RESULTS_MANAGEMENT", "DETACHED_STUDY_MANAGEMENT", "STUDY_COMPONENT_MANAGEMENT",
    "G_P_SCHEDULED_PROCEDURE_STEP", "MEDIA_CREATION_MANAGEMENT", "PRINT_QUEUE_MANAGEMENT",
    "PROCEDURAL_EVENT_LOGGING", "PULL_PRINT_REQUEST", "RT_CONVENTIONAL_MACHINE_VERIF",
    "RT_ION_MACHINE_VERIF", "SUBSTANCE_ADMIN_LOGGING", "UPS_EVENT_SOP", "UPS_PULL_SOP",
    "UPS_PUSH_SOP", "UPS_WATCH_SOP",
)

# Commands that carry no data set in these services: empty on purpose.
EMPTY = (
    ("G_P_SCHEDULED_PROCEDURE_STEP", "N_ACTION_RSP"), ("MEDIA_CREATION_MANAGEMENT", "N_ACTION_RSP"),
    ("PROCEDURAL_EVENT_LOGGING", "N_ACTION_RSP"), ("SUBSTANCE_ADMIN_LOGGING", "N_ACTION_RSP"),
    ("PRINT_QUEUE_MANAGEMENT", "N_ACTION_RSP"), ("PULL_PRINT_REQUEST", "N_ACTION_RQ"),
    ("RT_ION_MACHINE_VERIF", "N_ACTION_RQ"), ("UPS_PULL_SOP", "N_ACTION_RSP"),
)

ITEMS = (
    "ANNOTATION_CONTENT", "ATTRIBUTE_OCCURRENCE_SQ", "CONVENT_CONTROL_POINT_VERIF_SQ",
    "CONVENT_MACHINE_VERIF_SQ", "CORRECTED_PARAMETERS", "DELIVERY_VERIF_IMAGE_SQ",
    "FAILED_ATTRIBUTES_SQ", "FILM_BOX_CONTENT", "GENERAL_MACHINE_VERIF_SQ", "IMAGE_BOX_CONTENT",
    "IMAGE_OVERLAY_BOX_CONTENT", "INTERPRETATION_APPROVER", "ION_MACHINE_VERIF_SQ",
    "OTHER_PATIENT_IDS_N_CREATE", "OTHER_PATIENT_IDS_N_GET_RQ", "OTHER_PATIENT_IDS_N_GET_RSP",
    "OVERRIDEN_ATTRIBUTES_SQ", "PERFORMED_ACTION_ITEM", "PRINT_JOB_DESCRIPTION",
    "PRINT_MANAGEMENT_CAPABILITIES", "PRINTER_CHARACTERISTICS", "PROPOSED_STUDY",
    "RECORDED_LATERAL_SPREADING_DEV", "REF_G_P_SCHEDULED_PROCEDURE_STEP", "REF_INTERPRETATION",
    "REF_OVERLAY_IN_IMAGE_BOX", "REF_PRINT_JOB_IN_DESCRIPTION", "REF_RESULTS", "REF_STORED_PRINT",
    "REF_VOI_LUT_BOX", "RELATED_PROCEDURE_STEP_N_CREATE", "RELATED_PROCEDURE_STEP_N_GET_RSP",
    "RELATED_PROCEDURE_STEP_SQ", "RESULTING_G_P_PERFORMED_PROCEDUR", "RESULTS_DISTRIBUTION_LIST",
    "SCHEDULED_STEP_ATTRIBUTE", "STUDIES_CONTAIN_OTHER_REF_INST",
    "UPS_COMMUNICATIONS_URI_N_SET_RQ", "UPS_COMMUNICATIONS_URI_SQ", "UPS_CONTENT_ITEM_MACRO",
    "UPS_CONTENT_ITEM_MACRO_N_CREATE", "UPS_PERFORMED_PROCEDURE_N_SET",
    "UPS_PERFORMED_PROCEDURE_SQ", "UPS_PROGRESS_INFO_N_SET_RSP", "UPS_PROGRESS_INFO_SQ",
)


class ServiceSetsTest(base.MsgDataFixture):

    def report(self):
        with tempfile.TemporaryDirectory() as tmp:
            out = subprocess.run([sys.executable, os.path.join(base.HERE, "gen_msg.py"), "--tables",
                                  base.INPUT, "--report", "--services-out", os.path.join(tmp, "s.txt"),
                                  "--tables-services-out", os.path.join(tmp, "t.txt"),
                                  os.path.join(tmp, "x.msg")],
                                 check=True, capture_output=True, text=True).stdout
        empty_cmds, empty_items, cur = set(), set(), None
        for line in out.splitlines():
            if line.startswith("empty command"):
                cur = empty_cmds
            elif line.startswith("empty item"):
                cur = empty_items
            elif line.startswith("   ") and cur is not None:
                cur.add(line.strip())
        return empty_cmds, empty_items

    def test_nothing_of_ours_is_reported_empty(self):
        cmds, items = self.report()
        self.assertEqual({c for c in cmds if c.split()[0] in SERVICES}, set())
        self.assertEqual(set(ITEMS) & items, set())
        for name in ITEMS:
            self.assertTrue(self.item_defn(name), name)
        # commands without a data set stay empty in the file
        for svc, cmd in EMPTY:
            self.assertEqual(self.defn(svc, cmd), {}, (svc, cmd))

    def test_attribute_types_of_the_sets(self):
        # (service, command, tag, type, VR, enumerated values of value 1 or item types)
        rows = [
            ("UPS_PUSH_SOP", "N_CREATE_RQ", 0x00741000, "1", "CS", ["SCHEDULED"]),
            ("UPS_PUSH_SOP", "N_CREATE_RQ", 0x00741200, "1", "CS", ["HIGH", "MEDIUM", "LOW"]),
            ("UPS_PUSH_SOP", "N_CREATE_RQ", 0x00404005, "1", "DT", None),
            ("UPS_PUSH_SOP", "N_CREATE_RQ", 0x00404041, "1", "CS",
             ["INCOMPLETE", "UNAVAILABLE", "READY"]),
            ("UPS_PUSH_SOP", "N_CREATE_RQ", 0x00741210, "2", "SQ",
             ["UPS_CONTENT_ITEM_MACRO_N_CREATE"]),
            ("UPS_PUSH_SOP", "N_CREATE_RQ", 0x00404034, "2C", "SQ",
             ["SCHED_HUMAN_PERFORMERS_N_CREATE"]),
            ("UPS_PUSH_SOP", "N_CREATE_RQ", 0x00100010, "2", "PN", None),
            # the same source lines, read with the types of the response
            ("UPS_PUSH_SOP", "N_CREATE_RSP", 0x00741000, "3", "CS",
             ["SCHEDULED", "IN PROGRESS", "CANCELED", "COMPLETED"]),
            ("UPS_PUSH_SOP", "N_CREATE_RSP", 0x00404034, "3", "SQ", ["SCHED_HUMAN_PERFORMERS"]),
            ("UPS_PULL_SOP", "N_GET_RSP", 0x00741002, "3", "SQ", ["UPS_PROGRESS_INFO_N_SET_RSP"]),
            ("UPS_WATCH_SOP", "C_FIND_RQ", 0x00101002, "3", "SQ", ["OTHER_PATIENT_IDS_N_GET_RQ"]),
            ("UPS_PULL_SOP", "N_SET_RQ", 0x00741216, "3", "SQ", ["UPS_PERFORMED_PROCEDURE_N_SET"]),
            ("UPS_PULL_SOP", "N_ACTION_RQ", 0x00741000, "1", "CS",
             ["IN PROGRESS", "CANCELED", "COMPLETED"]),
            ("UPS_PULL_SOP", "N_ACTION_RQ", 0x00081195, "1", "UI", None),
            ("UPS_WATCH_SOP", "N_ACTION_RQ", 0x00741230, "3", "LO", ["TRUE", "FALSE"]),
            ("UPS_EVENT_SOP", "N_EVENT_REPORT_RQ", 0x00741242, "3", "CS",
             ["RESTARTED", "GOING DOWN"]),
            ("RT_ION_MACHINE_VERIF", "N_CREATE_RQ", 0x00741046, "1", "SQ", ["ION_MACHINE_VERIF_SQ"]),
            ("RT_CONVENTIONAL_MACHINE_VERIF", "N_CREATE_RQ", 0x00741044, "1", "SQ",
             ["CONVENT_MACHINE_VERIF_SQ"]),
            ("RT_CONVENTIONAL_MACHINE_VERIF", "N_SET_RQ", 0x00741042, "3", "SQ",
             ["GENERAL_MACHINE_VERIF_SQ"]),
            ("RT_CONVENTIONAL_MACHINE_VERIF", "N_EVENT_REPORT_RQ", 0x3008002C, "1", "CS",
             ["VERIFIED", "VERIFIED_OVR", "NOT_VERIFIED"]),
            ("RT_ION_MACHINE_VERIF", "N_GET_RSP", 0x0074104A, "3", "SQ", ["OVERRIDEN_ATTRIBUTES_SQ"]),
            ("GENERAL_RPI_QUERY", "C_FIND_RQ", 0x00100020, "1", "LO", None),
            ("CARDIAC_RPI_QUERY", "C_FIND_RSP", 0x0040A504, "1", "SQ",
             ["TEMPLATE_IDENTIFICATION_MACRO"]),
            ("DETACHED_INTERP_MANAGEMENT", "N_GET_RSP", 0x40080111, "3", "SQ",
             ["INTERPRETATION_APPROVER"]),
            ("DETACHED_INTERP_MANAGEMENT", "N_SET_RQ", 0x40080210, "3", "CS", ["REPORT", "AMENDMENT"]),
            ("DETACHED_RESULTS_MANAGEMENT", "N_EVENT_REPORT_RQ", 0x40080050, "3", "SQ",
             ["REF_INTERPRETATION"]),
            ("DETACHED_STUDY_MANAGEMENT", "N_GET_RSP", 0x00081100, "3", "SQ", ["REF_RESULTS"]),
            ("STUDY_COMPONENT_MANAGEMENT", "N_CREATE_RQ", 0x00081110, "1", "SQ", ["REF_STUDY"]),
            ("STUDY_COMPONENT_MANAGEMENT", "N_CREATE_RQ", 0x00080060, "1", "CS", None),
            ("STUDY_COMPONENT_MANAGEMENT", "N_GET_RSP", 0x00080060, "3", "CS", None),
            ("PULL_PRINT_REQUEST", "N_CREATE_RQ", 0x20000510, "1", "SQ", ["REF_STORED_PRINT"]),
            ("PULL_PRINT_REQUEST", "N_CREATE_RSP", 0x20000510, "3", "SQ", ["REF_STORED_PRINT"]),
            ("PULL_PRINT_REQUEST", "N_ACTION_RSP", 0x21000500, "3", "SQ", ["REF_PRINT_JOB"]),
            ("PRINT_QUEUE_MANAGEMENT", "N_GET_RSP", 0x21200050, "3", "SQ", ["PRINT_JOB_DESCRIPTION"]),
            ("IMAGE_OVERLAY_BOX_RETIRED", "N_CREATE_RQ", 0x20400010, "3", "SQ",
             ["REF_OVERLAY_IN_IMAGE_BOX"]),
            ("BASIC_PRINT_IMAGE_OVERLAY_BOX", "N_SET_RQ", 0x20400020, "3", "SQ",
             ["OVERLAY_PIXEL_DATA"]),
            ("MEDIA_CREATION_MANAGEMENT", "N_ACTION_RQ", 0x20000020, "3", "CS",
             ["HIGH", "MED", "LOW"]),
        ]
        for svc, cmd, tag, typ, vr, values in rows:
            with self.subTest(svc=svc, cmd=cmd, tag="%08X" % tag):
                a = self.defn(svc, cmd)[tag]
                self.assertEqual((a.type, a.vr), (typ, vr))
                if values is not None:
                    self.assertEqual(a.items if vr == "SQ" else a.enum[1], values)

    def test_items_and_the_sequences_that_carry_them(self):
        # (item, tag, type, VR, enumerated values or item types)
        rows = [
            ("FAILED_ATTRIBUTES_SQ", 0x00741050, "1", "SQ", ["ATTRIBUTE_OCCURRENCE_SQ"]),
            ("ATTRIBUTE_OCCURRENCE_SQ", 0x00741052, "1", "AT", None),
            ("CONVENT_MACHINE_VERIF_SQ", 0x0074104C, "1", "SQ", ["CONVENT_CONTROL_POINT_VERIF_SQ"]),
            ("CONVENT_CONTROL_POINT_VERIF_SQ", 0x300C00F0, "1", "IS", None),
            ("ION_MACHINE_VERIF_SQ", 0x300800F4, "1C", "SQ", ["RECORDED_LATERAL_SPREADING_DEV"]),
            ("ION_MACHINE_VERIF_SQ", 0x0074104E, "1", "SQ",
             ["ION_CONTROL_POINT_VERIF_SQ"]),
            ("GENERAL_MACHINE_VERIF_SQ", 0x300A00B3, "1", "CS", ["MU", "MINUTE"]),
            ("DELIVERY_VERIF_IMAGE_SQ", 0x00741032, "1", "CS",
             ["BEFORE_BEAM", "DURING_BEAM", "AFTER_BEAM"]),
            ("RECORDED_LATERAL_SPREADING_DEV", 0x300C0102, "1", "IS", None),
            ("CORRECTED_PARAMETERS", 0x3008006A, "1", "FL", None),
            ("PRINT_JOB_DESCRIPTION", 0x21200070, "1", "SQ", ["REF_PRINT_JOB_IN_DESCRIPTION"]),
            ("PRINT_JOB_DESCRIPTION", 0x21000020, "2", "CS", ["PENDING", "PRINTING", "DONE", "FAILURE"]),
            ("IMAGE_BOX_CONTENT", 0x20200140, "3", "SQ", ["REF_VOI_LUT_BOX"]),
            ("IMAGE_BOX_CONTENT", 0x20200010, "1", "US", None),
            ("FILM_BOX_CONTENT", 0x20100010, "1", "ST", None),
            ("ANNOTATION_CONTENT", 0x20300010, "1", "US", None),
            ("IMAGE_OVERLAY_BOX_CONTENT", 0x20400010, "3", "SQ", ["REF_OVERLAY_IN_IMAGE_BOX"]),
            ("REF_OVERLAY_IN_IMAGE_BOX", 0x20400011, "1", "US", None),
            ("UPS_PROGRESS_INFO_SQ", 0x00741008, "3", "SQ", ["UPS_COMMUNICATIONS_URI_N_SET_RQ"]),
            ("UPS_PROGRESS_INFO_N_SET_RSP", 0x00741008, "3", "SQ", ["UPS_COMMUNICATIONS_URI_SQ"]),
            ("UPS_COMMUNICATIONS_URI_SQ", 0x0074100A, "1", "UT", None),
            ("UPS_PERFORMED_PROCEDURE_SQ", 0x00741212, "3", "SQ", ["UPS_CONTENT_ITEM_MACRO"]),
            ("OTHER_PATIENT_IDS_N_CREATE", 0x00100022, "1", "CS", ["TEXT", "RFID", "BARCODE"]),
            ("RELATED_PROCEDURE_STEP_N_CREATE", 0x00741222, "1", "LO", None),
            ("INTERPRETATION_APPROVER", 0x40080114, "1", "PN", None),
            ("RESULTS_DISTRIBUTION_LIST", 0x40080119, "1", "PN", None),
        ]
        for name, tag, typ, vr, values in rows:
            with self.subTest(item=name, tag="%08X" % tag):
                a = self.item_defn(name)[tag]
                self.assertEqual((a.type, a.vr), (typ, vr))
                if values is not None:
                    self.assertEqual(a.items if vr == "SQ" else a.enum[1], values)
        # items named after sequences of the tables are linked wherever the tables use them
        for svc, cmd, tag, name in (
                ("PERFORMED_PROCEDURE_STEP", "N_CREATE_RQ", 0x00400270, "SCHEDULED_STEP_ATTRIBUTE"),
                ("G_P_PERFORMED_PROCEDURE_STEP", "N_SET_RQ", 0x00404016,
                 "REF_G_P_SCHEDULED_PROCEDURE_STEP"),
                ("G_P_WORKLIST", "C_FIND_RSP", 0x00404015, "RESULTING_G_P_PERFORMED_PROCEDUR")):
            self.assertEqual(self.defn(svc, cmd)[tag].items, [name], svc)
        ref = self.item_defn("REF_G_P_SCHEDULED_PROCEDURE_STEP")
        self.assertEqual(ref[0x00404023].type, "1")

    def test_conditions_are_bound(self):
        for svc, cmd in (("UPS_PUSH_SOP", "N_CREATE_RQ"), ("UPS_PULL_SOP", "N_SET_RQ"),
                         ("DETACHED_STUDY_MANAGEMENT", "N_GET_RSP"),
                         ("RT_ION_MACHINE_VERIF", "N_CREATE_RQ"), ("CARDIAC_RPI_QUERY", "C_FIND_RQ")):
            a = self.defn(svc, cmd)[0x00080005]
            self.assertEqual((a.type, a.cond), ("1C", "EXTENDED_OR_REPLACEMENT_CHARACTER_SET_USED"))
        for name in ("UPS_CONTENT_ITEM_MACRO", "UPS_CONTENT_ITEM_MACRO_N_CREATE"):
            item = self.item_defn(name)
            self.assertEqual((item[0x0040A30A].type, item[0x0040A30A].cond),
                             ("1C", "VALUE_TYPE_IS_NUM"))
            self.assertEqual(item[0x004008EA].items, ["CODE_SEQUENCE_MACRO"])
            self.assertEqual(item[0x0040A121].cond, "VALUE_TYPE_IS_DATE")

    def test_shared_source_lines_stay_apart(self):
        # a table sequence one definition changes is not changed for the others
        self.assertEqual(self.item_defn("DIR_REC_PRIVATE")[0x00041432].type, "1")
        rec = self.item_defn("DIR_REC_SERIES")[0x00041432]
        self.assertEqual((rec.type, rec.cond), ("1C", "PRIVATE_DIRECTORY_RECORD"))
        # ~ in a source code stands for a blank
        self.assertIn("IN PROGRESS",
                      self.defn("G_P_SCHEDULED_PROCEDURE_STEP", "N_ACTION_RQ")[0x00404001].enum[1])


if __name__ == "__main__":
    unittest.main()
