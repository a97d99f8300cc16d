# Toolkit applications profile: remote applications, service lists and syntax lists.
[STORE_SCP]
PORT_NUMBER = 104
HOST_NAME = localhost
SERVICE_LIST = Storage_Service_List

[Storage_Service_List]
SERVICES_SUPPORTED = 3
SERVICE_1 = STANDARD_CT
SYNTAX_LIST_1 = Basic_Syntax_List
SERVICE_2 = STANDARD_MR
SYNTAX_LIST_2 = Basic_Syntax_List
SERVICE_3 = STANDARD_ECHO

[Basic_Syntax_List]
SYNTAXES_SUPPORTED = 2
SYNTAX_1 = EXPLICIT_LITTLE_ENDIAN
SYNTAX_2 = IMPLICIT_LITTLE_ENDIAN
